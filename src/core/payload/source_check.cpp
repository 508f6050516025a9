/*
 * Reads the contract files under a source root, records a digest of each one's bytes, and later
 * reads them again to tell whether any has changed. SourceCheck has to run first, because the
 * fingerprint it returns is what VerifySourceFingerprint compares against; the caller carries it
 * between the two. The collision search stands apart from both and compares canonical paths, not
 * contents, to find target paths that land on a source file.
 */
#include "core/payload/source_check.h"

#include <algorithm>
#include <unordered_set>

#include "core/files/digest.h"
#include "core/files/rel_path.h"
#include "core/payload/contract.h"
#include "core/json/json.h"
#include "core/json/unicode.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace {

bool isJSONPath(std::string_view rel) {
  return rel.size() >= 5 && toLowerUnicode(rel).ends_with(".json");
}

}  // namespace

Result<SourceCheckResult> SourceCheck(std::string_view sourceRoot) {
  Result<platform::FileStatus> rootStatus = platform::stat(sourceRoot);
  // The not-found flag is set only when stat itself reports it; a root that exists but is no
  // folder gives the same message without the flag.
  if (!rootStatus || !rootStatus->isDir) {
    return fail("source data folder not found: " + std::string(sourceRoot),
                !rootStatus && rootStatus.error().notFound);
  }
  SourceCheckResult result;
  for (const std::string& rel : allContractFiles()) {
    if (Status safe = safeRel(rel); !safe) return std::unexpected(safe.error());
    const std::string full = platform::path::joinRel(sourceRoot, rel);
    Result<platform::FileStatus> st = platform::stat(full);
    if (!st) return fail("required source missing: " + rel, st.error().notFound);
    if (!st->isRegular || st->size <= 0) return fail("invalid source file: " + rel);
    Result<std::string> data = platform::readFile(full);
    if (!data) return std::unexpected(data.error());
    // The parsed value is dropped, since the parse only proves the text readable. The digest
    // covers the raw bytes, so even a whitespace edit counts as a change later.
    if (isJSONPath(rel)) {
      if (Result<Value> parsed = parseJSONC(*data); !parsed) {
        return wrap("source JSON parse failed " + rel + ": ", parsed.error());
      }
    }
    result.fingerprint.emplace(rel, sha256Bytes(*data));
  }
  result.logs.push_back("Source check OK: " + std::to_string(result.fingerprint.size()) +
                        " contract files");
  result.logs.emplace_back(
      "Shared JSON uses smart merge; dedicated assets use owned-path replacement.");
  return result;
}

Status VerifySourceFingerprint(std::string_view sourceRoot, const SourceFingerprint& fingerprint) {
  // With no entries the loop below would compare nothing and report success.
  if (fingerprint.empty()) return fail("source was not checked in this session");
  for (const auto& [rel, digest] : fingerprint) {
    // Only the bytes count here: a file that reads back identical is the file
    // that was checked, whatever its status says.
    Result<std::string> data = platform::readFile(platform::path::joinRel(sourceRoot, rel));
    if (!data) return fail("source changed/missing after check: " + rel, data.error().notFound);
    if (sha256Bytes(*data) != digest) return sourceChangedError(rel);
  }
  return {};
}

std::unexpected<Error> sourceChangedError(std::string_view rel) {
  return fail("source changed after check; run Check again: " + std::string(rel));
}

std::vector<std::string> SourceTargetContractCollisions(std::string_view sourceRoot,
                                                        std::string_view targetRoot) {
  const std::vector<std::string> contract = allContractFiles();
  std::unordered_map<std::string, std::string> sourceByCanonical;
  for (const std::string& rel : contract) {
    sourceByCanonical.emplace(canonicalPath(platform::path::joinRel(sourceRoot, rel)), rel);
  }
  std::vector<std::string> targets = contract;
  // Retired files join on the target side only, as the source need not hold them.
  targets.insert(targets.end(), retiredArrowFiles.begin(), retiredArrowFiles.end());

  std::vector<std::string> lines;
  std::unordered_set<std::string> seen;
  for (const std::string& rel : targets) {
    // With equal roots each contract path meets itself, giving lines such as "a.json -> a.json".
    auto hit = sourceByCanonical.find(canonicalPath(platform::path::joinRel(targetRoot, rel)));
    if (hit == sourceByCanonical.end()) continue;
    std::string line = hit->second + " -> " + rel;
    if (seen.insert(line).second) lines.push_back(std::move(line));
  }
  // Lines start with the source path, so target order alone would not leave them sorted.
  std::ranges::sort(lines);
  return lines;
}

}  // namespace vorn
