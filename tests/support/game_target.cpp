/*
 * Builds a make-believe mod data folder and turns whole folders into maps from relative path to
 * bytes, so a test can compare the state before and after an operation. The remaining helpers wrap
 * checking, reading and planning calls whose results may be errors. They record a test failure and
 * hand back an empty value, so the calling test keeps running after it.
 */
#include "support/game_target.h"

#include <gtest/gtest.h>

#include "core/payload/contract.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/preset_fixtures.h"
#include "support/test_support.h"

namespace testsupport {
namespace path = platform::path;

// The seed reaches only the generated presets; the other files have fixed contents.
void makeGameTarget(std::string_view dataRoot, uint32_t seed) {
  for (const auto& row : vorn::sharedJSONContract) {
    writeFile(path::joinRel(dataRoot, row.Path), generateTargetPreset(row, seed).text);
  }
  // One arrow asset of an older install, the retired files, and other mods'
  // files beside ours.
  writeFile(path::joinRel(dataRoot, vorn::ownedArrowAssets[0]), "older arrow asset");
  for (auto rel : vorn::retiredArrowFiles) writeFile(path::joinRel(dataRoot, rel), "retired arrow");
  writeFile(path::joinRel(dataRoot, "hd/env/preset/othermod/torch.json"), R"({"entities":[]})");
  writeFile(path::joinRel(dataRoot, "global/excel/weapons.txt"), "name\tcode\r\nAxe\taxe\r\n");
  // A file of zero bytes still gets its own entry in readTree, so its loss shows up as "missing"
  // in treeDiff.
  writeFile(path::joinRel(dataRoot, "hd/env/preset/empty_by_other_mod.json"), "");
}

bool isSideFile(std::string_view rel) {
  for (std::string_view suffix : {".tql_installer_tmp", ".tql_installer_old", ".tql_copy_tmp"}) {
    if (rel.ends_with(suffix)) return true;
  }
  return false;
}

namespace {
// rel is empty only at the root, which keeps a leading "/" out of the keys: "hd" is followed by
// "hd/env". Folders add no entry of their own, so an empty folder does not show in a comparison. A
// folder that cannot be listed adds nothing, and a root that does not exist gives an empty tree.
void collect(const std::string& root, const std::string& rel, bool withSideFiles, Tree& out) {
  auto list = platform::listDir(rel.empty() ? root : path::joinRel(root, rel));
  if (!list) return;
  for (const auto& e : *list) {
    std::string child = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.isDir) {
      collect(root, child, withSideFiles, out);
    } else if (withSideFiles || !isSideFile(child)) {
      out[child] = readFile(path::joinRel(root, child));
    }
  }
}
}  // namespace

Tree readTree(std::string_view root, bool withSideFiles) {
  Tree out;
  collect(std::string(root), "", withSideFiles, out);
  return out;
}

// Two passes are needed because the first sees only expected names. With expected {a:1, b:2} and
// actual {b:3, c:4} the result is "missing a", "changed b", "extra c", one per line.
std::string treeDiff(const Tree& expected, const Tree& actual) {
  std::string diff;
  for (const auto& [rel, bytes] : expected) {
    auto it = actual.find(rel);
    if (it == actual.end()) diff += "missing " + rel + "\n";
    else if (it->second != bytes) diff += "changed " + rel + "\n";
  }
  for (const auto& [rel, bytes] : actual) {
    if (!expected.contains(rel)) diff += "extra " + rel + "\n";
  }
  return diff;
}

vorn::SourceFingerprint checkedFingerprint(std::string_view sourceRoot) {
  auto checked = vorn::SourceCheck(sourceRoot);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so works only
  // in void functions.
  EXPECT_TRUE(checked) << (checked ? "" : checked.error().message);
  return checked ? checked->fingerprint : vorn::SourceFingerprint{};
}

std::string bytesOf(const vorn::PlannedBytes& content) {
  auto bytes = content.read();
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().message);
  return bytes ? std::move(*bytes) : std::string();
}

vorn::InstallPlan planFor(std::string_view sourceRoot, std::string_view dataRoot,
                          const vorn::InstallOptions& options) {
  auto r = vorn::BuildInstallPlan(sourceRoot, dataRoot, options);
  EXPECT_TRUE(r.plan) << (r.plan ? "" : r.plan.error().message);
  return r.plan ? std::move(*r.plan) : vorn::InstallPlan{};
}

}  // namespace testsupport
