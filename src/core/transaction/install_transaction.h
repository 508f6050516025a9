// The install transaction: under the per-target lock, re-check source and
// target, back up, write, and roll back from the backup on a failed write.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/payload/source_check.h"
#include "core/plan/plan.h"
#include "core/transaction/rollback.h"
#include "platform/platform.h"

namespace vorn {

// First 8 bytes of SHA-256 of text, as 16 lowercase hexadecimal digits.
std::string shortHash(std::string_view text);
// "Global\VornArrowTarget_" + shortHash of the canonical data root.
std::string targetLockName(std::string_view dataRoot);
// The lock of one target: its name, and where names are per user the data
// folder itself, so that two users' installers never change it together.
[[nodiscard]] Result<platform::NamedMutex> lockTarget(std::string_view dataRoot);

struct InstallResult {
  bool ok = false;
  std::string message;
  std::vector<std::string> logs;
  std::string backupDir;  // the BeforeInstall backup, once made
  FailureState failure = FailureState::Unchanged;
};

struct InstallContext {
  std::string sourceDataRoot;  // the checked installation source
  std::string storeRoot;       // where "backups" lives (the program's folder)
};

// The result goes to sink exactly once, while the per-target lock is still
// held; the lock is released after sink returns.
using InstallSink = std::function<void(InstallResult)>;
void performInstall(const InstallPlan& plan, const SourceFingerprint& fingerprint,
                    const InstallContext& context, const InstallSink& sink);

}  // namespace vorn
