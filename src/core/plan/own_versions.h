// The mod's own versions of the family's files: what a mod held before the
// arrows came, as its backups recorded it. A front end reads them from the
// backup store and hands them to the plan builder, which uses them to give a
// file back when its area is turned off; the plan itself reads no store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "core/payload/contract.h"

namespace vorn {

struct OwnVersion {
  std::string Label;   // the backup folder that holds it
  bool Existed = false;
  std::string Bytes;   // the copy, verified against its manifest (when Existed)
};
// By relative path as the contract spells it.
using OwnVersions = std::unordered_map<std::string, OwnVersion>;

// The contract files whose own versions a plan with these switches may use:
// the presets of the areas off, the arrow art when every area is off, the
// bridge files when the river is off.
std::vector<std::string_view> ownVersionFiles(const InstallOptions& options);

// Whether a copy of a contract file holds the family's work: a preset with an
// entity the family owns, a bridge prefab, an arrow asset with the payload's
// bytes (digest: the payload file's SHA-256). nullopt when that cannot be told (a preset that
// does not parse, a file outside the contract).
std::optional<bool> holdsFamilyWork(std::string_view contractRel, std::string_view bytes,
                                    std::string_view payloadDigest);

// Two preset texts that hold the same data, whatever their layout.
bool sameData(std::string_view a, std::string_view b);

// What turning a preset's area off does with it, given the mod's own version.
enum class OffPreset { AsToday, Restore, Delete };
// cleaned: the preset after the smart disable (its bytes when already
// clean); current: its bytes now; payload: the payload's preset.
[[nodiscard]] Result<OffPreset> offPresetOutcome(const OwnVersion* own, std::string_view cleaned,
                                                 std::string_view current, std::string_view payload,
                                                 const contractEntry& row);

// The plan's lines for files given back.
std::string offRestoreLine(std::string_view rel, std::string_view label);
std::string offDeleteLine(std::string_view rel);
std::string ownedRestoreLine(std::string_view rel, std::string_view label);

// The folders above the files of from (relative paths under dataRoot, as
// on disk) that the plan's deletes (deleted, also as on disk) leave empty,
// deepest first; the data folder itself is never among them.
[[nodiscard]] Result<std::vector<std::string>> foldersLeftEmpty(std::string_view dataRoot,
                                                                const std::vector<std::string>& from,
                                                                const std::vector<std::string>& deleted);

}  // namespace vorn
