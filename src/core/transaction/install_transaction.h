// The install transaction: under the per-target lock, re-check source and
// target, back up, write, and roll back from the backup on a failed write.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/payload/source_check.h"
#include "core/plan/plan.h"
#include "core/transaction/backup_store.h"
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

// The window's words for the outcomes of an install.
inline constexpr std::string_view kInstalledMessage = "Vorn 발광 화살표 MPQ 스마트 병합 설치 완료";
inline constexpr std::string_view kRolledBackMessage =
    "설치 중 오류가 발생해 BeforeInstall 백업으로 자동 롤백했습니다.";
inline constexpr std::string_view kRollbackFailedMessage =
    "설치 실패 + 자동 롤백 실패. 백업과 로그를 보존했습니다.";
// Followed by the cause: nothing in the target had changed when it failed.
inline constexpr std::string_view kUnchangedMessage = "설치 실패: 대상 폴더는 바뀌지 않았습니다. ";
inline constexpr std::string_view kCancelledMessage = "요청에 따라 설치를 취소했습니다. 대상 폴더는 바뀌지 않았습니다.";

struct InstallResult {
  bool ok = false;
  std::string message;
  std::vector<std::string> logs;
  std::string backupDir;  // the BeforeInstall backup, once made and kept
  FailureState failure = FailureState::Unchanged;
  // The install had begun (its checks passed under the lock) when it failed;
  // with Unchanged, it changed nothing and left nothing behind.
  bool begun = false;
  // After a success: our side files the install could not remove (full
  // paths); its journal stays, so the next start removes them.
  std::vector<std::string> sideFilesLeft;
  // Stopped on request before its first change (nothing changed, nothing left).
  bool cancelled = false;
};

struct InstallContext {
  std::string sourceDataRoot;  // the checked installation source
  std::string storeRoot;       // where "backups" lives (the program's folder)
  // Asked before the backup and once it is made, the install's safe points
  // before its first change.
  StopRequest stopRequested;
};

// The result goes to sink exactly once, while the per-target lock is still
// held; the lock is released after sink returns.
using InstallSink = std::function<void(InstallResult)>;
void performInstall(const InstallPlan& plan, const SourceFingerprint& fingerprint,
                    const InstallContext& context, const InstallSink& sink);

}  // namespace vorn
