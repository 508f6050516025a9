// The background workers of the window. Each operation hands exactly one
// result to the window thread, also when its thread cannot start or its work
// throws (an allocation fails, say): the window must never wait for a result
// that does not come, nor see an exception end the program.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "frontend/operation.h"
#include "platform/thread.h"

namespace vorn::app {

// Gives the operation's result; calls after the first are ignored. The
// window hears of it once the body has returned and what it captured is
// released, so the worker's clean-up never overlaps the window's report.
using Deliver = std::function<void(asyncResult)>;
// The work of one operation, run on its worker; ends by calling deliver.
using WorkerBody = std::function<void(const Deliver& deliver)>;
// Runs a function on a new thread that nobody waits for; fails when the
// thread cannot be made (platform::startDetachedThread).
using ThreadStarter = std::function<Status(std::function<void()> run)>;

// Starts body for op on a thread of its own, which hands its result to slot.
// A thread that cannot start, an exception out of body before it delivered,
// and a body that returns without delivering all become op's failed result.
// With failureLogDir, a result reported as a failure gets its failure log
// there, written on the worker, so the window thread only shows its path (a
// log that cannot be made is left to the window).
void startWorkerThread(std::shared_ptr<ResultSlot> slot, std::string_view op, WorkerBody body,
                       const ThreadStarter& start = platform::startDetachedThread,
                       std::string failureLogDir = {});

// Whether the window reports result with the failure report, which names a
// failure log: every failed result but a listing's and an outdated offer's.
bool reportedAsFailure(const asyncResult& result);

enum class FailedAt { Start, Work };
// The failed result of op for an exception caught at that point. An empty op
// stands for work of the window itself.
asyncResult exceptionResult(std::string_view op, std::exception_ptr error, FailedAt at);

}  // namespace vorn::app
