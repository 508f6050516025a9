/*
 * Checks the thread helpers by counting: work shared among several threads is tallied with
 * atomics, and the totals must be exact when the call returns. runSideBySide(n, work) runs work on
 * n helpers and on the calling thread too, so n + 1 runs are expected. Detached threads cannot be
 * joined, so their test polls a shared counter until a deadline.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Pulls items from a shared counter, as the listing does.
struct Items {
  // The vector gets its final size here, since atomics can be neither copied nor moved when a
  // vector grows.
  explicit Items(size_t n) : done(n) {}
  std::atomic<size_t> next{0};
  std::vector<std::atomic<int>> done;
  // The returned function points back at this object, which must outlive the threads that run it.
  std::function<void()> work() {
    return [this] {
      // fetch_add hands an index to one thread only. A thread stops at its first index past the
      // end, so next finishes above the item count.
      for (size_t i; (i = next.fetch_add(1)) < done.size();) done[i].fetch_add(1);
    };
  }
};

TEST(RunSideBySide, EveryItemOnceAndAllFinishedOnReturn) {
  for (size_t helpers : {size_t(0), size_t(1), size_t(7), size_t(100)}) {
    Items items(5000);
    platform::runSideBySide(helpers, items.work());
    for (size_t i = 0; i < items.done.size(); ++i) {
      ASSERT_EQ(items.done[i].load(), 1) << "item " << i << " with " << helpers << " helpers";
    }
  }
}

TEST(RunSideBySide, AnExceptionReachesTheCallerAfterEveryThreadReturned) {
  for (bool onCaller : {false, true}) {
    std::atomic<int> entered{0}, left{0};
    const auto callerId = std::this_thread::get_id();
    auto work = [&] {
      ++entered;
      const bool isCaller = std::this_thread::get_id() == callerId;
      // Either the caller throws and the three helpers finish, or the three helpers throw and the
      // caller finishes. In the second case just one of the three exceptions reaches the caller.
      if (isCaller == onCaller) throw std::runtime_error("boom");
      ++left;
    };
    try {
      platform::runSideBySide(3, work);
      FAIL() << "no exception, thrower on caller: " << onCaller;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "boom");
    }
    // Every run had ended by the time the call returned.
    EXPECT_EQ(entered.load(), 4);
    EXPECT_EQ(left.load(), onCaller ? 3 : 1);
  }
}

TEST(Mutex, KeepsConcurrentUpdatesWhole) {
  platform::Mutex m;
  long counter = 0;
  std::atomic<int> runs{0};
  platform::runSideBySide(3, [&] {
    ++runs;
    for (int i = 0; i < 20000; ++i) {
      std::lock_guard lock(m);
      ++counter;
    }
  });
  // Multiplying by the runs counted makes this check depend on the lock alone, not on how many
  // helpers took part.
  EXPECT_EQ(counter, long(runs.load()) * 20000);
}

// Thousands of threads made and waited for in a row, as thousands of
// listings do: the program must neither stop nor end by itself.
TEST(Threads, ThousandsInARowStartRunAndEnd) {
  std::atomic<long> sum{0};
  for (int round = 0; round < 2000; ++round) {
    platform::runSideBySide(1, [&] { sum.fetch_add(1); });
  }
  // 2000 rounds with one helper and the caller make 4000.
  EXPECT_EQ(sum.load(), 4000);

  constexpr int kDetached = 500;
  // Captured by value, so the counter stays alive for threads that outlast the test after a missed
  // deadline.
  auto finished = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kDetached; ++i) {
    ASSERT_TRUE(platform::startDetachedThread([finished] { finished->fetch_add(1); }));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (finished->load() < kDetached && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(finished->load(), kDetached);
}

TEST(Threads, ProcessorCountIsAtLeastOne) { EXPECT_GE(platform::processorCount(), 1u); }

}  // namespace
