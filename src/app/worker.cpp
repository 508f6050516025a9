#include "app/worker.h"

#include <new>
#include <string>
#include <system_error>
#include <utility>

namespace vorn::app {
namespace {

// The prefix of the operation's start line in the log, so the failure reads
// as the end of what that line began.
std::string_view logPrefix(std::string_view op) {
  if (op == kOpCheck) return "[검사] ";
  if (op == kOpBackups) return "[백업] ";
  if (op == kOpPlan || op == kOpInstall) return "[설치] ";
  if (op == kOpRestore || op == kOpJournal || op == kOpRecover) return "[복구] ";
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

// Hands over the failed result for the exception being handled. When memory
// is too short even for its message, the bare failure still ends the busy
// state.
void deliverFailure(const Deliver& deliver, std::string_view op, FailedAt at) {
  try {
    deliver(exceptionResult(op, std::current_exception(), at));
  } catch (...) {
    deliver(failedResult(op, {}));
  }
}

// Runs on the worker. Nothing may leave it: an exception out of a thread's
// function ends the program.
void runGuarded(ResultSlot& slot, std::string_view op, const WorkerBody& body) noexcept {
  bool delivered = false;
  const auto once = [&](asyncResult r) {
    if (delivered) return;
    delivered = true;
    slot.setResult(std::move(r));
  };
  try {
    body(once);
    if (!delivered) {
      once(failedResult(op, std::string(logPrefix(op)) + "작업이 결과 없이 끝났습니다"));
    }
  } catch (...) {
    // Ignored after a delivered result: the window has its answer already,
    // and a second one would report the operation twice.
    deliverFailure(once, op, FailedAt::Work);
  }
}

}  // namespace

void startWorkerThread(std::shared_ptr<ResultSlot> slot, std::string_view op, WorkerBody body,
                       const ThreadStarter& start) {
  // Operation names are short enough to need no memory of their own.
  const std::string name(op);
  // Nothing ran when starting fails; the window hears so through the slot
  // like any result.
  try {
    auto started = start([slot, name, body = std::move(body)] { runGuarded(*slot, name, body); });
    if (!started) slot->setResult(failedResult(name, startFailure(name, started.error().message)));
  } catch (...) {
    deliverFailure([&slot](asyncResult r) { slot->setResult(std::move(r)); }, name,
                   FailedAt::Start);
  }
}

asyncResult exceptionResult(std::string_view op, std::exception_ptr error, FailedAt at) {
  if (at == FailedAt::Start) return failedResult(op, startFailure(op, cause(error)));
  std::string message = std::string(logPrefix(op)) + "작업이 도중에 멈췄습니다: " + cause(error);
  if (changesTarget(op)) message += " (대상 폴더가 일부만 바뀌었을 수 있습니다)";
  return failedResult(op, std::move(message));
}

}  // namespace vorn::app
