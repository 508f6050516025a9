// The two steps of an install that touch the target around the backup: the
// snapshot check and the verified, file-by-file atomic writer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/plan/plan.h"

namespace vorn {

[[nodiscard]] Status VerifySnapshot(const InstallPlan& plan);
// Probes every folder that a write or removal of one of rels (relative to
// dataRoot) changes, or for a folder still to be made the nearest one that
// exists, by making and removing a file there: a folder that cannot be
// written is found before anything is backed up or changed.
[[nodiscard]] Status checkFoldersWritable(std::string_view dataRoot, const std::vector<std::string>& rels);
struct WriteOutcome {
  // Set once an affected file was in fact replaced, made or removed (or a
  // failed step could not put it back); while unset, every affected file is
  // as before, whatever failed.
  bool changed = false;
  // The moved-aside originals (.tql_installer_old) that could not be removed
  // once their new file was in place: full paths, in the plan's order.
  std::vector<std::string> sideFilesLeft;
};
// The SHA-256 of each write's bytes, in the plan's order, made side by side
// on every processor.
std::vector<std::string> writeDigests(const InstallPlan& plan);
// digests: writeDigests(plan), when the caller has them already.
[[nodiscard]] Status WritePlanAtomic(const InstallPlan& plan, WriteOutcome* outcome = nullptr,
                                     const std::vector<std::string>* digests = nullptr);
// Removes a side file of ours; one that is not there is no failure (also on a
// disk that refuses every change).
[[nodiscard]] Status removeSideFile(std::string_view path);
// Removes the side files of the writer and of copies back
// (.tql_installer_tmp, .tql_installer_old, .tql_copy_tmp) beside every file
// the plan writes or deletes. For after a rollback: an .old file is the
// only copy of a file the put-back failed to write, so it stays until then.
[[nodiscard]] Status removeWriteSideFiles(const InstallPlan& plan);

}  // namespace vorn
