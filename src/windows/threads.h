// A worker thread and a lock of the Windows API itself: the process needs no threads runtime of
// the compiler's for its one background worker and the record it shares with the window.
#pragma once

#include <windows.h>

#include <functional>

#include "owned.h"
#include "result.h"

namespace orvo::win {

// One task on a thread of its own. The owner waits for the task on join and on destruction, so
// nothing the task borrows can go away while it runs; a task runs to its end, it cannot be
// stopped half-way.
class workerThread {
public:
    workerThread() = default;
    ~workerThread() { join(); }
    workerThread(workerThread&&) noexcept = default;
    workerThread& operator=(workerThread&& other) noexcept {
        if (this != &other) {
            join();
            thread_ = std::move(other.thread_);
        }
        return *this;
    }

    // The system's error when no thread could be made; the task has not run then.
    static Result<workerThread> start(std::function<void()> task);

    bool started() const { return thread_.valid(); }
    // Waits until the task has returned; nothing when there is no task.
    void join();

private:
    explicit workerThread(uniqueHandle thread) : thread_(std::move(thread)) {}
    uniqueHandle thread_;
};

// An exclusive slim reader/writer lock, for std::lock_guard and exclusiveLock. Never taken
// recursively: a thread that holds it must not take it again.
class srwLock {
public:
    srwLock() = default;
    srwLock(const srwLock&) = delete;
    srwLock& operator=(const srwLock&) = delete;
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

// Holds `lock` for the scope.
class exclusiveLock {
public:
    explicit exclusiveLock(srwLock& lock) : lock_(lock) { lock_.lock(); }
    ~exclusiveLock() { lock_.unlock(); }
    exclusiveLock(const exclusiveLock&) = delete;
    exclusiveLock& operator=(const exclusiveLock&) = delete;

private:
    srwLock& lock_;
};

}  // namespace orvo::win
