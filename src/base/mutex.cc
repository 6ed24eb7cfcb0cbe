#include "base/mutex.h"

namespace vantry {

// The caller holds the mutex: the lock adopts it for the wait and gives it back undone.
void CondVar::Wait(Mutex* mu) {
  std::unique_lock<std::mutex> lock(mu->mu_, std::adopt_lock);
  cv_.wait(lock);
  lock.release();
}

bool CondVar::WaitFor(Mutex* mu, std::chrono::nanoseconds timeout) {
  std::unique_lock<std::mutex> lock(mu->mu_, std::adopt_lock);
  const bool signalled = cv_.wait_for(lock, timeout) == std::cv_status::no_timeout;
  lock.release();
  return signalled;
}

}  // namespace vantry
