// The rules every path that reads, joins or retires operation journals
// keeps (journal_record.h describes the record itself):
// 1. A journal is retired only by evidence: the target found whole against
//    it (every listed file in its before or its after state, no side file of
//    ours), or a later operation on the same target that completed and wrote
//    or verified every file the journal lists. One that covered fewer files
//    keeps it.
// 2. One target, one answer: while any journal of a target cannot be read
//    now, none of that target's journals is offered or retired; one log line
//    says it waits for the next start. A target has at most one offer, and
//    its older journals wait until that one is answered.
// 3. A target is cut off when some listed file is still in its before state
//    where before and after differ, or a side file of ours explains a file in
//    neither state (one missing between the writer's two renames, or between
//    a copy's removal and rename). A file is changed by another program only
//    when it is in neither state and no side file of ours explains it; a
//    journal of the earlier format never claims that. A target whose every
//    file is in its after state or changed by another program is finished:
//    tidied (side files beside files in a recorded state are leftovers) with
//    one log line, not offered.
// 4. A journal names its backup by folder name inside this store, so a moved
//    or differently spelled store keeps its journals; the absolute form of
//    older journals is still read.
// 5. A recovery's own journal names the journal it repairs: a cut-off
//    recovery is offered as that original offer, and one Yes reaches the
//    state before the first operation. So is an operation begun on a target
//    that an older one had left cut off, touching no file the older one's
//    backup does not hold, and cut off in turn.
// 6. Yes re-reads the journals and the target under the per-target lock;
//    when either changed since the offer was made, nothing is written and
//    the caller scans again.
//
// This file keeps the joining (5) and the retiring (1); journal_state.h the
// classification (3); journal_scan.h the scan and the answer (2, 4, 6).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/transaction/journal_record.h"
#include "core/transaction/journal_state.h"

namespace vorn {

// The files a journal lists, sorted, for comparing what operations covered.
std::vector<std::string> relsOf(const Journal& journal);
// Whether an operation over completed covered every file of listed.
bool covers(const std::vector<std::string>& completed, const std::vector<std::string>& listed);

// An operation and the journals that joined it: its recoveries, and the
// operations begun over its cut-off state and cut off in turn. One answer
// puts the target back as it was before the operation.
struct JournalUnit {
  size_t original;
  std::vector<size_t> recoveries;
};

// For each of a target's journals (newest first, its files read), the older
// one it joins.
std::vector<std::optional<size_t>> joinsOf(const std::vector<FoundJournal>& found);
// The target's journals grouped into units, in the order of their newest
// journal.
std::vector<JournalUnit> unitsOf(const std::vector<FoundJournal>& found);
// The unit's journals: the original first.
std::vector<const FoundJournal*> membersOf(const std::vector<FoundJournal>& found, const JournalUnit& unit);

// The start-up scan found finished an operation: marks in retired the older
// journals of its target whose every file it wrote.
void markSuperseded(const std::vector<FoundJournal>& found, const FoundJournal& finished,
                    std::vector<bool>& retired);

// Once an operation has brought its target to a new whole state, the journals
// of earlier operations on that target that list no file it did not write or
// verify describe a state that is gone. Nothing goes while one of the
// target's journals cannot be read.
void retireOlderJournals(std::string_view storeRoot, const Journal& completed);

}  // namespace vorn
