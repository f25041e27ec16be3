/*
 * Passes a heap-allocated task through CreateThread's single pointer parameter: start gives it up
 * only once the thread exists, and runTask then takes it over and frees it after the call.
 */
#include "threads.h"

#include <memory>

#include "win_error.h"

namespace orvo::win {
namespace {

DWORD WINAPI runTask(void* parameter) {
    const std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(parameter));
    (*task)();
    return 0;
}

}  // namespace

Result<workerThread> workerThread::start(std::function<void()> task) {
    auto owned = std::make_unique<std::function<void()>>(std::move(task));
    uniqueHandle thread(CreateThread(nullptr, 0, runTask, owned.get(), 0, nullptr));
    if (!thread) return lastError();
    // The thread owns the task from here on.
    (void)owned.release();
    return workerThread(std::move(thread));
}

void workerThread::join() {
    // A default-made or already joined worker holds no handle, so joining again returns at once.
    if (!thread_) return;
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
}

}  // namespace orvo::win
