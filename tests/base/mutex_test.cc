#include "base/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace vantry {
namespace {

// A count that waiters watch: the state that a condition variable is about.
struct Gate {
  Mutex mu;
  CondVar cv;
  int opened GUARDED_BY(mu) = 0;
  int woken GUARDED_BY(mu) = 0;

  void Pass() EXCLUDES(mu) {
    MutexLock lock(&mu);
    while (opened == 0) cv.Wait(&mu);
    ++woken;
  }
};

TEST(CondVarTest, SignalAllWakesEveryWaiterWithTheLockHeld) {
  Gate gate;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) waiters.emplace_back([&] { gate.Pass(); });
  {
    MutexLock lock(&gate.mu);
    gate.opened = 1;
  }
  gate.cv.SignalAll();
  for (std::thread& t : waiters) t.join();
  MutexLock lock(&gate.mu);
  EXPECT_EQ(gate.woken, 4);
}

TEST(CondVarTest, SignalWakesAWaiter) {
  Gate gate;
  std::thread waiter([&] { gate.Pass(); });
  {
    MutexLock lock(&gate.mu);
    gate.opened = 1;
  }
  // Signal until the one waiter is through: a signal sent before it waits is lost.
  for (;;) {
    gate.cv.Signal();
    MutexLock lock(&gate.mu);
    if (gate.woken == 1) break;
  }
  waiter.join();
}

TEST(CondVarTest, WaitForGivesUpAndHoldsTheLockAgain) {
  Mutex mu;
  CondVar cv;
  MutexLock lock(&mu);
  EXPECT_FALSE(cv.WaitFor(&mu, std::chrono::milliseconds(1)));
  // Still held: another thread cannot take it.
  bool taken = true;
  std::thread other([&] {
    taken = false;
    if (mu.TryLock()) {
      taken = true;
      mu.Unlock();
    }
  });
  other.join();
  EXPECT_FALSE(taken);
}

}  // namespace
}  // namespace vantry
