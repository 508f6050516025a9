// Keeping the backup store within bounds: which backups may go, decided
// from what the store holds, and their removal.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vorn {

// One backup folder of the store, as the decision needs it.
struct PruneCandidate {
  std::string Label;     // the folder name; labels sort newest last
  std::string Target;    // the data folder it was made of, in canonical form; "" when unknown
  bool Usable = false;   // complete, and every copy verified
  std::string WhyUnusable;
  int64_t Bytes = 0;     // the copies' bytes
};

enum class PruneReason {
  Remove,        // beyond the newest N, and nothing else needs it
  Newest,        // the newest backup of its target: the way back from the last change
  WithinKeep,    // among the newest N of its target
  Journal,       // a journal names it: the way back from a cut-off operation
  ModsOwn,       // it holds the mod's own version of some file
  Unusable,      // kept until asked for with removeUnusable
  RemoveUnusable,
};

struct PruneRules {
  std::size_t keep = 5;  // usable backups kept per target, newest first
  bool removeUnusable = false;
};

struct PruneDecision {
  const PruneCandidate* backup;
  PruneReason reason;
  bool remove() const { return reason == PruneReason::Remove || reason == PruneReason::RemoveUnusable; }
};

// The decision for every candidate, newest first. namedByJournals and
// modsOwn hold backup folder names. Nothing named by a journal ever goes,
// usable or not.
std::vector<PruneDecision> decidePrune(const std::vector<PruneCandidate>& backups,
                                       const std::set<std::string>& namedByJournals,
                                       const std::set<std::string>& modsOwn, const PruneRules& rules);

// The backup folder names every journal of the store names. A journal that
// cannot be read now still names its backup in its file name, and that
// backup is counted; only a journals folder that cannot be listed, or an
// earlier version's journal that cannot be read, fails.
[[nodiscard]] Result<std::set<std::string>> backupsNamedByJournals(std::string_view storeRoot);

// Removes one backup folder of the store. Its completion marker goes first,
// and is on the disk before anything else goes: a removal cut off at any
// point leaves a folder that is never listed, restored or offered again.
[[nodiscard]] Status RemoveBackup(std::string_view storeRoot, std::string_view label);

}  // namespace vorn
