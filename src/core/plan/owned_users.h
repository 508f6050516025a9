// The files of a target that still use owned files a plan would delete: the
// mod beneath the family may ship arrows of its own that play our arrow
// particles, and deleting those files would break them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/plan/letter_case.h"

namespace vorn {

struct OwnedFile {
  std::string rel;           // as the plan names it (its spelling on disk)
  std::string_view gameRel;  // as the contract spells it, for its game path
  int unit = 0;              // the files of one unit are kept or deleted together
};

// The bytes that files the plan writes, or has read already, hold once the
// plan is carried out, by relative path as the plan names them.
using PlannedContent = std::vector<std::pair<std::string_view, std::string_view>>;

// For each owned file, how many files use its unit once the plan is carried
// out: .json and .particles files under the data folder's hd tree, other than
// the unit's own and the owned files still going, that name the game path of
// one of the unit's files. 0: nothing uses the unit and it may go.
[[nodiscard]] Result<std::vector<std::size_t>> countOwnedUsers(LetterCaseResolver& cases,
                                                               std::string_view dataRoot,
                                                               std::span<const OwnedFile> owned,
                                                               const PlannedContent& planned);

// The owned files that text names, by index into owned, each once and in
// ascending order. A JSON document names a file by a string value whose game
// path form equals the file's, anywhere but in the root's "dependencies"
// lists; text that is not JSON, by a quoted string of that form.
std::vector<std::size_t> ownedFilesNamedIn(std::string_view text, std::span<const OwnedFile> owned);

}  // namespace vorn
