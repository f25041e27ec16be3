// The C++ runtime's first use of a static and its thread-local storage on Windows threads
// (runtime_threads.cc): concurrent first uses, initialisers that throw or need other statics,
// and exceptions thrown on several threads at once, whose bookkeeping is such storage.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "threads.h"

namespace orvo::win {
namespace {

// Starts `count` threads that wait for one another and then run `task` together.
void raceOn(int count, const std::function<void(int)>& task) {
    std::atomic<int> ready{0};
    std::vector<workerThread> threads;
    for (int i = 0; i < count; ++i) {
        auto started = workerThread::start([&, i] {
            ready.fetch_add(1);
            while (ready.load() < count) YieldProcessor();
            task(i);
        });
        ASSERT_TRUE(started.ok());
        threads.push_back(std::move(*started));
    }
    for (auto& thread : threads) thread.join();
}

std::atomic<int> innerRuns{0};
std::atomic<int> outerRuns{0};

int inner() {
    static const int value = [] {
        innerRuns.fetch_add(1);
        Sleep(20);
        return 7;
    }();
    return value;
}

// Needs another static while its own is being initialised, with other threads waiting for both.
int outer() {
    static const int value = [] {
        outerRuns.fetch_add(1);
        Sleep(50);
        return inner() * 6;
    }();
    return value;
}

TEST(RuntimeThreads, ConcurrentFirstUsesRunTheInitialiserOnceAndAllSeeItsValue) {
    constexpr int kThreads = 8;
    std::atomic<int> seen[kThreads];
    raceOn(kThreads, [&](int i) { seen[i] = i % 2 == 0 ? outer() : inner() * 6; });
    EXPECT_EQ(outerRuns.load(), 1);
    EXPECT_EQ(innerRuns.load(), 1);
    for (const auto& value : seen) EXPECT_EQ(value.load(), 42);
}

std::atomic<int> flakyRuns{0};

const std::string& flaky() {
    static const std::string value = [] {
        // The first run fails after others have begun to wait for it.
        if (flakyRuns.fetch_add(1) == 0) {
            Sleep(50);
            throw std::runtime_error("first run fails");
        }
        return std::string("second run");
    }();
    return value;
}

TEST(RuntimeThreads, AnInitialiserThatThrowsLeavesTheStaticToTheNextCaller) {
    constexpr int kThreads = 6;
    std::atomic<int> failed{0};
    std::atomic<int> succeeded{0};
    raceOn(kThreads, [&](int) {
        try {
            EXPECT_EQ(flaky(), "second run");
            succeeded.fetch_add(1);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "first run fails");
            failed.fetch_add(1);
        }
    });
    EXPECT_EQ(failed.load(), 1);
    EXPECT_EQ(succeeded.load(), kThreads - 1);
    EXPECT_EQ(flakyRuns.load(), 2);
}

struct alignas(64) aligned {
    std::uint64_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
};
thread_local aligned perThread;
thread_local int counter = 100;

TEST(RuntimeThreads, ThreadLocalsAreApartPerThreadAlignedAndStartFromTheirInitialValue) {
    constexpr int kThreads = 6;
    std::uintptr_t addresses[kThreads] = {};
    raceOn(kThreads, [&](int i) {
        EXPECT_EQ(counter, 100);
        EXPECT_EQ(perThread.words[7], 8u);
        for (int n = 0; n < 1000; ++n) ++counter;
        perThread.words[0] = static_cast<std::uint64_t>(i);
        Sleep(10);
        EXPECT_EQ(counter, 1100);
        EXPECT_EQ(perThread.words[0], static_cast<std::uint64_t>(i));
        addresses[i] = reinterpret_cast<std::uintptr_t>(&perThread);
    });
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(addresses[i] % 64, 0u);
        for (int j = 0; j < i; ++j) EXPECT_NE(addresses[i], addresses[j]);
    }
    EXPECT_EQ(counter, 100);  // this thread's copy was never touched
}

TEST(RuntimeThreads, ExceptionsInFlightOnSeveralThreadsKeepToTheirOwnThread) {
    constexpr int kThreads = 6;
    std::atomic<int> wrong{0};
    raceOn(kThreads, [&](int i) {
        const std::string mine = "thread " + std::to_string(i);
        for (int n = 0; n < 500; ++n) {
            try {
                try {
                    throw std::runtime_error(mine);
                } catch (...) {
                    if (std::uncaught_exceptions() != 0) wrong.fetch_add(1);
                    throw;  // the rethrow reads this thread's caught-exception stack
                }
            } catch (const std::runtime_error& e) {
                if (e.what() != mine) wrong.fetch_add(1);
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace orvo::win
