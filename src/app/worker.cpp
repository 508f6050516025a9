#include "app/worker.h"

#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "frontend/failure_log.h"

namespace vorn::app {
namespace {

// The prefix of the operation's start line in the log, so the failure reads
// as the end of what that line began.
std::string_view logPrefix(std::string_view op) {
  if (op == kOpCheck) return "[검사] ";
  if (op == kOpBackups) return "[백업] ";
  if (op == kOpPlan || op == kOpInstall) return "[설치] ";
  if (op == kOpRestore || op == kOpRestoreLook || op == kOpJournal || op == kOpRecover) return "[복구] ";
  return "";
}

bool changesTarget(std::string_view op) {
  return op == kOpInstall || op == kOpRestore || op == kOpRecover;
}

std::string cause(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return "메모리가 부족합니다";
  } catch (const std::system_error& e) {
    return std::string("시스템 오류 (") + e.what() + ")";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "알 수 없는 예외";
  }
}

asyncResult failedResult(std::string_view op, std::string message);

// The message of an operation whose thread never ran.
std::string startFailure(std::string_view op, std::string_view why) {
  return std::string(logPrefix(op)) + "작업을 시작하지 못했습니다(바뀐 것 없음): " + std::string(why);
}

asyncResult failedResult(std::string_view op, std::string message) {
  asyncResult r;
  r.op = op;
  r.message = std::move(message);
  return r;
}

// The failed result for the exception being handled. When memory is too
// short even for its message, the bare failure still ends the busy state.
asyncResult currentFailure(std::string_view op, FailedAt at) noexcept {
  try {
    return exceptionResult(op, std::current_exception(), at);
  } catch (...) {
    asyncResult bare;
    bare.op = op;
    return bare;
  }
}

// Runs on the worker. Nothing may leave it: an exception out of a thread's
// function ends the program.
void runGuarded(ResultSlot& slot, std::string_view op, WorkerBody body, const std::string& failureLogDir) noexcept {
  std::optional<asyncResult> result;
  try {
    body([&result](asyncResult r) {
      if (!result) result = std::move(r);
    });
    if (!result) result = failedResult(op, std::string(logPrefix(op)) + "작업이 결과 없이 끝났습니다");
  } catch (...) {
    // Ignored after a result was given: the window has its answer already,
    // and a second one would report the operation twice.
    if (!result) result = currentFailure(op, FailedAt::Work);
  }
  // What the work still holds goes before the window hears of the result (an
  // install's plan holds every byte it wrote): freed while the window thread
  // reports, it would hold that thread up in the heap.
  body = nullptr;
  if (!failureLogDir.empty() && reportedAsFailure(*result)) {
    try {
      result->failureLog = writeFailureLog(failureLogDir, result->message, result->logs, platform::localNow());
    } catch (...) {
      // The result matters more than its log; the window tries again.
    }
  }
  slot.setResult(std::move(*result));
}

}  // namespace

void startWorkerThread(std::shared_ptr<ResultSlot> slot, std::string_view op, WorkerBody body,
                       const ThreadStarter& start, std::string failureLogDir) {
  // Operation names are short enough to need no memory of their own.
  const std::string name(op);
  // Nothing ran when starting fails; the window hears so through the slot
  // like any result.
  try {
    auto started = start([slot, name, body = std::move(body), dir = std::move(failureLogDir)]() mutable {
      runGuarded(*slot, name, std::move(body), dir);
    });
    if (!started) slot->setResult(failedResult(name, startFailure(name, started.error().message)));
  } catch (...) {
    slot->setResult(currentFailure(name, FailedAt::Start));
  }
}

bool reportedAsFailure(const asyncResult& result) {
  // An outdated offer changed nothing and says so in a line of its own.
  return !result.ok && result.op != kOpBackups && !result.outdated;
}

asyncResult exceptionResult(std::string_view op, std::exception_ptr error, FailedAt at) {
  if (at == FailedAt::Start) return failedResult(op, startFailure(op, cause(error)));
  std::string message = std::string(logPrefix(op)) + "작업이 도중에 멈췄습니다: " + cause(error);
  if (changesTarget(op)) message += " (대상 폴더가 일부만 바뀌었을 수 있습니다)";
  return failedResult(op, std::move(message));
}

}  // namespace vorn::app
