// Mutex and MutexLock: std::mutex with thread-safety annotations that clang checks
// (-Wthread-safety) and g++ ignores; CondVar, the condition variable that waits on a Mutex.
// A bare std::mutex member is invisible to that check.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define VANTRY_TSA(x) __attribute__((x))
#else
#define VANTRY_TSA(x)
#endif

#define CAPABILITY(x) VANTRY_TSA(capability(x))
#define SCOPED_CAPABILITY VANTRY_TSA(scoped_lockable)
#define GUARDED_BY(x) VANTRY_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) VANTRY_TSA(pt_guarded_by(x))
#define REQUIRES(...) VANTRY_TSA(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VANTRY_TSA(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) VANTRY_TSA(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VANTRY_TSA(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VANTRY_TSA(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VANTRY_TSA(release_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) VANTRY_TSA(locks_excluded(__VA_ARGS__))
#define TRY_ACQUIRE(...) VANTRY_TSA(try_acquire_capability(__VA_ARGS__))

namespace vantry {

class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// A condition variable. Each wait takes the Mutex that guards the condition, held by the caller:
// it is released while the thread blocks and held again when the wait returns. A wait may return
// without a signal, so callers wait in a loop over their condition. All waiters of one CondVar
// use the same Mutex. Any thread may signal, with or without the Mutex held.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void Wait(Mutex* mu) REQUIRES(mu);
  // Wait for at most timeout; false when it passed without a signal.
  bool WaitFor(Mutex* mu, std::chrono::nanoseconds timeout) REQUIRES(mu);
  // Wakes one waiter, or every waiter.
  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() RELEASE() { mu_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* mu_;
};

// Many readers, one writer.
class CAPABILITY("shared_mutex") SharedMutex {
 public:
  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  void LockShared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~WriterLock() RELEASE() { mu_->Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex* mu_;
};

class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex* mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_->LockShared(); }
  ~ReaderLock() RELEASE() { mu_->UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex* mu_;
};

}  // namespace vantry
