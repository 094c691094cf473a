#include "batch.h"
#include <stdio.h>
#include <stdint.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>
#include "command.h"
#include "convert.h"
#include "host/platform/files.h"
#include "salvaged.h"
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define isatty _isatty
#else
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t kFilesBeyondJobs = 16;  // descriptors kept for the process's own files

// The width of the terminal on standard error, in columns; 0 when unknown.
int terminalColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    struct winsize size;
    if (ioctl(2, TIOCGWINSZ, &size) == 0) return size.ws_col;
#endif
    return 0;
}

// Messages and the progress line of a batch, from any of its threads.
class BatchOutput {
public:
    BatchOutput(size_t total, bool quiet) : total_(total), terminal_(isatty(2) && !quiet) {}
    void failed(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++failed_;
        say("macpaint: " + message);
    }
    void told(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        say(message);
    }
    void finished() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        showProgress();
    }
    void end() {
        std::lock_guard<std::mutex> lock(mutex_);
        clearProgress();
    }
    size_t failures() const { return failed_; }

private:
    void say(const std::string& message) {
        clearProgress();
        printTo(stderr, "%s\n", message.c_str());
        showProgress();
    }
    // The longest text that fits the terminal, which may have been resized since the last one:
    // a line as wide as the terminal would wrap, and every update then leave a line behind.
    void showProgress() {
        if (!terminal_) return;
        const std::string done = std::to_string(done_), total = std::to_string(total_), failed = std::to_string(failed_);
        std::string text = done + " of " + total + " files done, " + failed + " failed";
        const int columns = terminalColumns();
        if (columns > 0) {
            const size_t room = size_t(columns > 1 ? columns - 1 : 1);
            if (text.size() > room) text = done + "/" + total + ", " + failed + " failed";
            if (text.size() > room) text = done + "/" + total;
            if (text.size() > room) text.resize(room);
        }
        printTo(stderr, "\r%s", text.c_str());
        fflush(stderr);
    }
    void clearProgress() {
        if (terminal_) printTo(stderr, "\r\033[K");
    }
    std::mutex mutex_;
    size_t total_, done_ = 0, failed_ = 0;
    bool terminal_;
};

// Runs work(t) on threads t = 0 .. count - 1 and waits for them all; what work throws is thrown
// again once all are done. The threads start together once all are made, and the calling thread
// waits rather than working with them: a thread that keeps its processor busy while others are
// being started can make the scheduler put them beside it (PERFORMANCE.md, batches).
template <typename Work>
void onThreads(size_t count, Work work) {
    std::mutex mutex;
    std::condition_variable started;
    bool go = false;
    std::exception_ptr failure;
    auto guarded = [&](size_t t) {
        try {
            work(t);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    size_t made = 0;
    try {
        threads.reserve(count);
        for (; made < count; ++made) {
            threads.emplace_back([&, made] {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    started.wait(lock, [&] { return go; });
                }
                guarded(made);
            });
        }
    } catch (const std::exception&) {
        // No more threads to be had (address space, process limits): the calling thread does
        // the work of those not made.
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    started.notify_all();
    for (size_t t = made; t < count; ++t) guarded(t);
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

// Runs task(io, i) for every i below count on jobs threads, each with its own HostIo.
template <typename Task>
void forEachOnThreads(size_t count, size_t jobs, Task task) {
    std::atomic<size_t> next{0};
    onThreads(std::min(jobs, count), [&](size_t) {
        HostIo threadIo;  // every thread has its own I/O functions and, in the module, its own context
        for (size_t i; (i = next++) < count;) task(threadIo, i);
    });
}

// identifyAll of names, on up to jobs threads when there are many and each needs a call.
std::vector<FileIdentity> identifyOnThreads(const std::vector<std::string>& names, size_t jobs, bool onlyMissing) {
    const size_t parts = onlyMissing ? 1 : std::max<size_t>(1, std::min(jobs, names.size() / 128));
    if (parts == 1) return identifyAll(names, onlyMissing);
    std::vector<std::vector<FileIdentity>> found(parts);
    onThreads(parts, [&](size_t t) {
        const size_t from = names.size() * t / parts, to = names.size() * (t + 1) / parts;
        found[t] = identifyAll(std::vector<std::string>(names.begin() + long(from), names.begin() + long(to)), onlyMissing);
    });
    std::vector<FileIdentity> all;
    all.reserve(names.size());
    for (std::vector<FileIdentity>& part : found)
        for (FileIdentity& id : part) all.push_back(std::move(id));
    return all;
}

// Identities looked up by file number and by resolved path, so that a batch finds the files it
// has twice without comparing every pair.
class IdentityIndex {
public:
    void add(const FileIdentity& id, size_t i) {
        ids_.push_back({&id, i});
        const size_t at = ids_.size() - 1;
        if (id.exists) byNumber_[std::make_pair(id.device, id.index)].push_back(at);
        if (!id.resolved.empty()) byPath_[id.resolved].push_back(at);
    }
    // The least index added with an identity that is sameFile as id; SIZE_MAX when none.
    size_t first(const FileIdentity& id) const {
        size_t found = SIZE_MAX;
        auto search = [&](const std::vector<size_t>& candidates) {
            for (size_t at : candidates)
                if (sameFile(id, *ids_[at].first)) {
                    found = std::min(found, ids_[at].second);
                    return;
                }
        };
        if (id.exists) {
            auto same = byNumber_.find(std::make_pair(id.device, id.index));
            if (same != byNumber_.end()) search(same->second);
        }
        auto same = byPath_.find(id.resolved);
        if (same != byPath_.end()) search(same->second);
        return found;
    }

private:
    struct PairHash {
        size_t operator()(const std::pair<uint64_t, uint64_t>& p) const {
            return std::hash<uint64_t>()(p.first * 0x9e3779b97f4a7c15ull ^ p.second);
        }
    };
    std::vector<std::pair<const FileIdentity*, size_t>> ids_;  // in the order added
    std::unordered_map<std::pair<uint64_t, uint64_t>, std::vector<size_t>, PairHash> byNumber_;
    std::unordered_map<std::string, std::vector<size_t>> byPath_;
};

// Outputs that would land on an input or on one another, in words; empty when there are none.
std::vector<std::string> collisions(const std::vector<Conversion>& work, size_t jobs) {
    std::vector<std::string> inputNames, outputNames;
    for (const Conversion& c : work) {
        inputNames.push_back(c.input);
        outputNames.push_back(c.output);
    }
    const std::vector<FileIdentity> outputs = identifyAll(outputNames);
    // An output that does not exist is the same file as an input only when that input does not
    // exist either (both are then known by their resolved names). So unless some output exists,
    // the inputs that do are not looked at any further.
    const bool someOutputExists =
        std::any_of(outputs.begin(), outputs.end(), [](const FileIdentity& id) { return id.exists; });
    const std::vector<FileIdentity> inputs = identifyOnThreads(inputNames, jobs, !someOutputExists);
    IdentityIndex inputIndex, outputIndex;
    for (size_t j = 0; j < work.size(); ++j) inputIndex.add(inputs[j], j);
    std::vector<std::string> found;
    for (size_t i = 0; i < work.size(); ++i) {
        const size_t input = inputIndex.first(outputs[i]);
        if (input != SIZE_MAX)
            found.push_back(work[i].output + ", the output of " + work[i].input + ", is the input " + work[input].input);
        const size_t output = outputIndex.first(outputs[i]);
        if (output != SIZE_MAX)
            found.push_back(work[i].output + " would be the output of both " + work[output].input + " and " +
                            work[i].input);
        outputIndex.add(outputs[i], i);
    }
    return found;
}

// More threads than these would cost the conversions what they need: each thread's stack takes
// address space of the 32-bit process, and each job holds up to three files open at once.
size_t affordableJobs() {
    size_t most = kMostJobs;
#ifndef _WIN32
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        most = std::min<size_t>(most, files.rlim_cur > kFilesBeyondJobs + 3 ? (files.rlim_cur - kFilesBeyondJobs) / 3 : 1);
#endif
    return most;
}

}  // namespace

int runBatch(const Arguments& a) {
    if (a.files.empty()) return usageError("convert", "--out-dir needs at least one FILE");
    for (const std::string& f : a.files)
        if (isStandardStream(f)) return usageError("convert", "standard input (-) cannot be part of a batch");
    uint64_t limit = 0;
    std::string problem;
    if (!memoryLimit(&limit, &problem)) return usageError("convert", problem);
    FilterModule module;
    if (!openModule(&module)) return kFileFailed;
    MemoryBudget budget(limit);
    size_t jobs = a.jobs ? size_t(a.jobs) : std::thread::hardware_concurrency();
    jobs = std::max<size_t>(1, std::min(jobs, affordableJobs()));
    // Outputs are named before any work starts, so that no output ever lands on an input or on
    // another output. With --to the names do not depend on the inputs, which are then told apart
    // as each conversion starts; else every input is told apart first, on all the threads.
    std::vector<Conversion> work(a.files.size());
    std::vector<std::string> problems(a.files.size());
    const bool named = a.options.to != Format::unknown;
    auto classify = [&](HostIo& io, size_t i) {
        Conversion& c = work[i];
        std::string error;
        // A file probed in the worker that converts it stays open for its load; probed before
        // the workers start, it is closed again, so that a batch holds no more open files than jobs.
        try {
            if (!classifyInput(module, io, budget.total(), &c, &error, named)) problems[i] = c.input + ": " + error;
            else if (a.options.salvage) classifyForSalvage(&c);
        } catch (const std::bad_alloc&) {
            c.bytes.reset();
            problems[i] = c.input + ": there is not enough memory to read it";
        }
    };
    for (size_t i = 0; i < work.size(); ++i) work[i].input = a.files[i];
    if (!named) forEachOnThreads(work.size(), jobs, classify);
    for (Conversion& c : work) {
        c.to = named ? a.options.to : c.inputIsMacPaint ? Format::png : Format::macPaint;
        c.output = withExtension(a.outDir + "/" + baseName(c.input), extensionFor(c.to));
    }
    const std::vector<std::string> refused = collisions(work, jobs);
    if (!refused.empty()) {
        for (const std::string& r : refused) printTo(stderr, "macpaint: %s\n", r.c_str());
        printTo(stderr, "macpaint: nothing converted: every output must be a file of its own\n");
        return kFileFailed;
    }
    std::string error;
    if (!makeDirectories(a.outDir, &error)) {
        printTo(stderr, "macpaint: %s: %s\n", a.outDir.c_str(), error.c_str());
        return kFileFailed;
    }

    BatchOutput output(work.size(), a.quiet);
    forEachOnThreads(work.size(), jobs, [&](HostIo& io, size_t i) {
        if (named) classify(io, i);
        std::string report = problems[i];
        std::vector<std::string> warnings;
        try {
            if (!report.empty() || !convert(module, io, work[i], a.options, budget, &report, &warnings))
                output.failed(report);
            else if (a.verbose)
                output.told(report);
            if (!a.quiet)
                for (const std::string& w : warnings) output.told("macpaint: warning: " + w);
        } catch (...) {
            output.failed(work[i].input + ": not converted");
        }
        output.finished();
    });
    output.end();
    size_t failed = output.failures();
    if (!a.quiet)
        printTo(stderr, "%lu file%s: %lu converted, %lu failed\n", static_cast<unsigned long>(work.size()),
                work.size() == 1 ? "" : "s", static_cast<unsigned long>(work.size() - failed),
                static_cast<unsigned long>(failed));
    return failed ? kFileFailed : kOk;
}
