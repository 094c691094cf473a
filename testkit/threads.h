// Running code on a thread of its own, with a bound on how long the test waits for it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

// Runs fn on a new thread and waits for the thread to end (so its detachment has run).
// A stall is a failure, never a hang: past the bound the whole test program stops.
inline void runOnThread(const std::function<void()>& fn, int seconds = 60) {
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread worker([&] {
        fn();
        done.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "stall: a thread did not finish within %d s\n", seconds);
        std::_Exit(3);
    }
    worker.join();
}

// Waits until join returns, or stops the program on a stall.
inline void joinWithin(std::thread& t, int seconds = 60) {
    auto joined = std::async(std::launch::async, [&] { t.join(); });
    if (joined.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "stall: a thread did not end within %d s\n", seconds);
        std::_Exit(3);
    }
}

// A one-shot gate: threads wait until it is opened.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return open_; });
    }
    bool waitFor(int ms) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};
