// The two steps of an install that touch the target around the backup: the
// snapshot check and the verified, file-by-file atomic writer.
#pragma once

#include "base/error.h"
#include "core/plan/plan.h"

namespace vorn {

[[nodiscard]] Status VerifySnapshot(const InstallPlan& plan);
[[nodiscard]] Status WritePlanAtomic(const InstallPlan& plan);

}  // namespace vorn
