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

// Reports a stall and ends the program at once. Under Windows without the DLLs' detachment,
// which needs the loader lock that a stalled thread may hold.
[[noreturn]] void stallExit(const char* what, int seconds);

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
        stallExit("finish", seconds);
    }
    worker.join();
}

// Waits until join returns, or stops the program on a stall.
inline void joinWithin(std::thread& t, int seconds = 60) {
    auto joined = std::async(std::launch::async, [&] { t.join(); });
    if (joined.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        stallExit("end", seconds);
    }
}

// A thread whose end can be awaited with a bound, detachment included (a std::thread can only
// be joined without one). The destructor waits for the end, stopping the program on a stall.
class BoundedThread {
public:
    explicit BoundedThread(std::function<void()> fn);
    ~BoundedThread();
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;
    // True once the thread has ended; waits at most ms milliseconds for it.
    bool endedWithin(int ms);

private:
    struct State;
    State* state_;
};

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
