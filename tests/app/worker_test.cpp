/*
 * Follows a result from a worker's body to the window: startWorkerThread runs the body, the body
 * hands an asyncResult to deliver, the ResultSlot calls its notifier, and takeResult gives the
 * result out. Except in the last test, the starter runs the function, or fails, on the test's own
 * thread, so the outcome can be checked as soon as startWorkerThread returns. The last test leaves
 * the starter out and has to wait for the notifier. exceptionResult, which words a failure for the
 * user, is tested alone first, and its texts return in the worker tests.
 */
#include "app/worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "frontend/failure_log.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "support/test_support.h"

namespace {
using namespace vorn::app;

// The text of what() differs between standard libraries, so the expected message is built from
// this object and not spelled out.
const std::system_error kNoThread(std::make_error_code(std::errc::resource_unavailable_try_again));

// The message is put together from the operation's label, the stage, the reason and, for some
// operations, a warning. A failure at Start says that nothing was changed; one at Work says that
// it stopped midway, and restore and recover then add that the target folder may be partly
// changed. Labels are not one to one with operations: a plan shows the install's label, recover
// shows the restore's, and an empty operation shows none. The thrown int stands for an exception
// that has no what().
TEST(ExceptionResult, SaysWhichOperationStoppedWhereAndWhy) {
  const struct {
    const char* description;
    std::string_view op;
    std::exception_ptr error;
    FailedAt at;
    std::string expected;
  } cases[] = {
      {"no thread for a check", kOpCheck, std::make_exception_ptr(kNoThread), FailedAt::Start,
       "[검사] 작업을 시작하지 못했습니다(바뀐 것 없음): 시스템 오류 (" +
           std::string(kNoThread.what()) + ")"},
      {"no memory to start an install", kOpInstall, std::make_exception_ptr(std::bad_alloc()),
       FailedAt::Start, "[설치] 작업을 시작하지 못했습니다(바뀐 것 없음): 메모리가 부족합니다"},
      {"no memory while planning", kOpPlan, std::make_exception_ptr(std::bad_alloc()),
       FailedAt::Work, "[설치] 작업이 도중에 멈췄습니다: 메모리가 부족합니다"},
      {"a restore may have changed the target", kOpRestore,
       std::make_exception_ptr(std::runtime_error("boom")), FailedAt::Work,
       "[복구] 작업이 도중에 멈췄습니다: boom (대상 폴더가 일부만 바뀌었을 수 있습니다)"},
      {"so may putting a cut-off install back", kOpRecover,
       std::make_exception_ptr(std::bad_alloc()), FailedAt::Work,
       "[복구] 작업이 도중에 멈췄습니다: 메모리가 부족합니다 (대상 폴더가 일부만 바뀌었을 수 "
       "있습니다)"},
      {"a listing throwing something odd", kOpBackups, std::make_exception_ptr(42),
       FailedAt::Work, "[백업] 작업이 도중에 멈췄습니다: 알 수 없는 예외"},
      {"the window's own work", "", std::make_exception_ptr(std::bad_alloc()), FailedAt::Work,
       "작업이 도중에 멈췄습니다: 메모리가 부족합니다"},
  };
  for (const auto& c : cases) {
    asyncResult r = exceptionResult(c.op, c.error, c.at);
    // The operation comes back as given, even where its label is shared with another one.
    EXPECT_EQ(r.op, c.op) << c.description;
    EXPECT_FALSE(r.ok) << c.description;
    EXPECT_EQ(r.message, c.expected) << c.description;
    EXPECT_TRUE(r.logs.empty()) << c.description;
  }
}

// Runs the worker's function at once, on this thread.
vorn::Status runHere(std::function<void()> run) {
  // The work is already over when success is returned, so startWorkerThread sees a thread that
  // started and finished at once.
  run();
  return {};
}

// The slot a window would read, with the number of hand-offs it was told of.
struct Window {
  int posts = 0;
  // The notifier keeps a pointer to this Window, so the Window must neither move nor go away while
  // the slot can still be posted to.
  std::shared_ptr<ResultSlot> slot = std::make_shared<ResultSlot>([this] { ++posts; });
};

// The first delivery wins: a later one, or an exception after it, changes nothing. A body that
// delivers nothing still yields a failed result, worded from its exception or, if it simply
// returned, as work that ended without a result.
TEST(WorkerThread, HandsTheWindowExactlyOneResultWhateverTheBodyDoes) {
  auto ok = [](const Deliver& deliver) { deliver({.op = "install", .ok = true, .message = "done"}); };
  const struct {
    const char* description;
    WorkerBody body;
    bool ok;
    std::string message;
  } cases[] = {
      {"delivers", ok, true, "done"},
      {"delivers twice", [&](const Deliver& deliver) {
         ok(deliver);
         // The differing text shows which delivery was kept: the window must read "done" and be
         // told once, not twice.
         deliver({.op = "install", .message = "second"});
       },
       true, "done"},
      {"throws after delivering", [&](const Deliver& deliver) {
         ok(deliver);
         throw std::bad_alloc();
       },
       true, "done"},
      {"runs out of memory", [](const Deliver&) { throw std::bad_alloc(); }, false,
       "[설치] 작업이 도중에 멈췄습니다: 메모리가 부족합니다 (대상 폴더가 일부만 바뀌었을 수 "
       "있습니다)"},
      {"returns without a result", [](const Deliver&) {}, false,
       "[설치] 작업이 결과 없이 끝났습니다"},
  };
  for (const auto& c : cases) {
    Window window;
    startWorkerThread(window.slot, kOpInstall, c.body, runHere);
    EXPECT_EQ(window.posts, 1) << c.description;
    auto taken = window.slot->takeResult();
    ASSERT_TRUE(taken.has_value()) << c.description;
    EXPECT_EQ(taken->op, kOpInstall) << c.description;
    EXPECT_EQ(taken->ok, c.ok) << c.description;
    EXPECT_EQ(taken->message, c.message) << c.description;
  }
}

// What the work captured (an install's plan, tens of MB) is let go before the
// window hears of the result, so freeing it never runs beside the report.
TEST(WorkerThread, LetsGoOfWhatTheWorkHeldBeforeTheWindowHears) {
  const struct {
    const char* description;
    // These functions hold nothing themselves; the object being watched is captured by the body
    // that wraps them.
    std::function<void(const Deliver&)> work;
  } cases[] = {
      {"delivers", [](const Deliver& deliver) { deliver({.op = "install", .ok = true}); }},
      {"throws", [](const Deliver&) { throw std::bad_alloc(); }},
  };
  for (const auto& c : cases) {
    auto held = std::make_shared<int>(0);
    // A weak pointer sees the release without delaying it. Once held is moved into the body, the
    // body and its copies are the only owners, so watch expires when the last of them is
    // destroyed.
    const std::weak_ptr<int> watch = held;
    std::optional<bool> releasedFirst;
    // Sampled inside the notifier, because after startWorkerThread returns the body would be gone
    // in either order. The optional tells a notifier that never ran (empty) from one that ran too
    // early (false).
    auto slot = std::make_shared<ResultSlot>([&] { releasedFirst = watch.expired(); });
    startWorkerThread(
        slot, kOpInstall, [held = std::move(held), &c](const Deliver& deliver) { c.work(deliver); },
        runHere);
    EXPECT_EQ(releasedFirst, std::optional(true)) << c.description;
    EXPECT_TRUE(slot->takeResult().has_value()) << c.description;
  }
}

// A starter can fail by returning an error or by throwing. Both must end as a result in the slot,
// with the window told once and the body never run.
TEST(WorkerThread, AThreadThatCannotStartIsAFailedResultAtOnce) {
  const struct {
    const char* description;
    ThreadStarter start;
    std::string expected;
  } cases[] = {
      {"the system refuses a thread",
       [](std::function<void()>) -> vorn::Status {
         // This text must reach the user unchanged, behind the prefix for a check that could not
         // start.
         return vorn::fail("cannot start a thread: no resources");
       },
       "[검사] 작업을 시작하지 못했습니다(바뀐 것 없음): cannot start a thread: no resources"},
      {"no memory to hand the work over",
       [](std::function<void()>) -> vorn::Status { throw std::bad_alloc(); },
       exceptionResult(kOpCheck, std::make_exception_ptr(std::bad_alloc()), FailedAt::Start)
           .message},
  };
  for (const auto& c : cases) {
    Window window;
    bool ran = false;
    startWorkerThread(window.slot, kOpCheck, [&](const Deliver&) { ran = true; }, c.start);
    EXPECT_FALSE(ran) << c.description;
    EXPECT_EQ(window.posts, 1) << c.description;
    auto taken = window.slot->takeResult();
    ASSERT_TRUE(taken.has_value()) << c.description;
    EXPECT_EQ(taken->op, kOpCheck) << c.description;
    EXPECT_FALSE(taken->ok) << c.description;
    EXPECT_EQ(taken->message, c.expected) << c.description;
  }
}

// The worker writes the failure log of a result the window reports as a
// failure and hands over its path, so the window thread does no file work;
// every other result leaves no log.
TEST(WorkerThread, WritesTheFailureLogOfAResultReportedAsAFailure) {
  const struct {
    const char* description;
    asyncResult result;
    // True for a failed install, check or restore; false for a success, a failed listing and an
    // outdated offer, even though the last two are not ok either.
    bool logged;
    int deliveries = 1;  // the same result again after the first is ignored, log and all
  } cases[] = {
      {"a failed install",
       {.op = "install", .message = "설치 중 오류가 발생해 BeforeInstall 백업으로 자동 롤백했습니다.",
        .logs = {"Backup: C:\\b", "Install write failed: disk full", "Automatic rollback completed."}},
       true},
      {"a failed check without lines", {.op = "check", .message = "source data folder not found: C:\\x"}, true},
      {"a failed restore given twice", {.op = "restore", .message = "restore failed", .logs = {"BeforeRestore: "}},
       true, 2},
      {"an install that succeeded", {.op = "install", .ok = true, .message = "설치 완료", .logs = {"Backup: C:\\b"}},
       false},
      {"a failed listing", {.op = "backups", .message = "cannot list the backups"}, false},
      {"an offer that no longer held", {.op = "recover", .message = "the journals changed", .outdated = true}, false},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so the logs counted below can only come from this case.
    testsupport::TempDir exeDir;
    Window window;
    auto body = [&](const Deliver& deliver) {
      for (int i = 0; i < c.deliveries; ++i) {
        deliver(c.result);
        platform::sleepMilliseconds(2);  // a second log would get a name of its own
      }
    };
    startWorkerThread(window.slot, c.result.op, body, runHere, exeDir.path());
    auto taken = window.slot->takeResult();
    ASSERT_TRUE(taken.has_value()) << c.description;
    EXPECT_EQ(taken->message, c.result.message) << c.description;
    const std::string logs = platform::path::join(exeDir.path(), "logs");
    if (!c.logged) {
      EXPECT_EQ(taken->failureLog, "") << c.description;
      // Not even the logs folder may be created when there is nothing to log.
      EXPECT_FALSE(platform::stat(logs).has_value()) << c.description;
      continue;
    }
    // A folder that cannot be listed counts as 0 entries, so the check fails with the case's
    // description. The restore delivered twice must still leave 1.
    EXPECT_EQ(platform::listDir(logs).value_or(std::vector<platform::DirEntry>{}).size(), 1u)
        << c.description;
    EXPECT_EQ(platform::path::dir(taken->failureLog), logs) << c.description;
    EXPECT_EQ(testsupport::readFile(taken->failureLog), failureLogText(c.result.message, c.result.logs))
        << c.description;
  }
}

TEST(WorkerThread, RunsTheBodyOnAThreadOfItsOwn) {
  // Shared with the detached worker, which may outlive this test by a moment.
  struct Seen {
    // Guards posted, which the worker's notifier sets and the test waits for.
    std::mutex m;
    std::condition_variable handedOver;
    bool posted = false;
    std::thread::id worker;
  };
  auto seen = std::make_shared<Seen>();
  // Captures seen by value, so the mutex and the condition variable live as long as the slot's
  // notifier may use them.
  auto slot = std::make_shared<ResultSlot>([seen] {
    std::lock_guard lock(seen->m);
    seen->posted = true;
    seen->handedOver.notify_one();
  });
  startWorkerThread(slot, kOpCheck, [seen](const Deliver& deliver) {
    // Written without the lock, but before the delivery whose notifier takes it. The test reads
    // worker only after it has seen posted under the same lock, so the write is visible by then.
    seen->worker = std::this_thread::get_id();
    deliver({.op = "check", .ok = true});
  });
  std::unique_lock lock(seen->m);
  // The predicate covers a notifier that ran before the wait began. The limit turns a lost
  // hand-off into a failed test instead of a hang.
  ASSERT_TRUE(
      seen->handedOver.wait_for(lock, std::chrono::seconds(60), [&] { return seen->posted; }));
  EXPECT_NE(seen->worker, std::this_thread::get_id());
  EXPECT_TRUE(slot->takeResult().has_value());
}

}  // namespace
