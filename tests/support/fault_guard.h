// Injects platform failures for the length of a scope, so a failed assertion
// cannot leave the hook armed for the tests that follow.
#pragma once

#include <utility>

#include "platform/platform.h"

namespace testsupport {

struct FaultGuard {
  explicit FaultGuard(platform::FaultHook hook) { platform::setFaultHook(std::move(hook)); }
  ~FaultGuard() { platform::setFaultHook({}); }
  FaultGuard(const FaultGuard&) = delete;
  FaultGuard& operator=(const FaultGuard&) = delete;
};

// Records the platform's file-system operations for the length of a scope.
struct RecorderGuard {
  explicit RecorderGuard(platform::FsRecorder recorder) { platform::setFsRecorder(std::move(recorder)); }
  ~RecorderGuard() { platform::setFsRecorder({}); }
  RecorderGuard(const RecorderGuard&) = delete;
  RecorderGuard& operator=(const RecorderGuard&) = delete;
};

// A hook that fails one kind of operation on one path with the given error.
inline platform::FaultHook failOn(platform::FsOp op, std::string path, vorn::Error error) {
  return [=](platform::FsOp o, std::string_view p) -> std::optional<vorn::Error> {
    if (o == op && p == path) return error;
    return std::nullopt;
  };
}

}  // namespace testsupport
