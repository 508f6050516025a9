// The files of a target that still use owned files a plan would delete: the
// mod beneath the family may ship arrows of its own that play our arrow
// particles, and deleting those files would break them.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"

namespace vorn {

struct OwnedFile {
  std::string rel;           // as the plan names it (its spelling on disk)
  std::string_view gameRel;  // as the contract spells it, for its game path
  int unit = 0;              // the files of one unit are kept or deleted together
};

// For each owned file, how many files use its unit once the plan is carried
// out: .json and .particles files under the data folder's hd tree (links
// followed while they stay inside the data folder), other than the unit's own
// and the owned files still going, that name the game path of one of the
// unit's files, and every link under hd that leads out of the data folder.
// 0: nothing uses the unit and it may go.
//
// The files the plan does not touch are read while the plan works out the
// rest (a large mod holds thousands of presets, and reading them is most of
// the cost): list them, call searchListed on as many threads as there are
// processors, hand over the bytes of the files the plan writes or has read
// with searchPlanned, then ask for the counts.
class OwnedUseSearch {
 public:
  OwnedUseSearch(std::string_view dataRoot, std::span<const OwnedFile> owned);
  ~OwnedUseSearch();
  OwnedUseSearch(const OwnedUseSearch&) = delete;
  OwnedUseSearch& operator=(const OwnedUseSearch&) = delete;

  // hd: the hd folder's name on disk, or why it could not be found; planned:
  // the files whose bytes searchPlanned will have, lower case.
  void list(const Result<std::string>& hd, const std::unordered_set<std::string>& planned);
  // Threads that call it share the listed files; each is read once.
  void searchListed();
  // The listed files not searched yet are left alone (the plan failed).
  void stop();
  // Any thread, also while searchListed runs.
  void searchPlanned(std::string_view rel, std::string_view bytes);
  // The first failure of the listing or of a read, in listing order.
  [[nodiscard]] Result<std::vector<std::size_t>> counts();
  // The links under hd that lead out of the data folder, as listed: each is
  // counted as a user of every owned file, without being read.
  const std::vector<std::string>& outsideLinks() const;

 private:
  struct State;
  std::string dataRoot_;
  std::unique_ptr<State> state_;
};

}  // namespace vorn
