// The two steps of an install that touch the target around the backup: the
// snapshot check and the verified, file-by-file atomic writer.
#pragma once

#include "base/error.h"
#include "core/plan/plan.h"

namespace vorn {

[[nodiscard]] Status VerifySnapshot(const InstallPlan& plan);
// *changed, when given, is set before the first step that can change an
// affected file (a rename into or out of its name, a removal); while it is
// unset, every affected file is as before, whatever failed.
[[nodiscard]] Status WritePlanAtomic(const InstallPlan& plan, bool* changed = nullptr);
// Removes the side files of the writer and of copies back
// (.tql_installer_tmp, .tql_installer_old, .tql_copy_tmp) beside every file
// the plan writes or deletes. For after a rollback: an .old file is the
// only copy of a file the put-back failed to write, so it stays until then.
[[nodiscard]] Status removeWriteSideFiles(const InstallPlan& plan);

}  // namespace vorn
