// The host's platform layer (host/platform/files.h) as an interrupt meets it: once the interrupt
// has begun to remove the temporary files, an output that was being written is neither put in
// place nor reported as failed; its writer waits for the process to end. Each case runs in a
// child process, which the interrupt's stand-in leaves waiting and the test then ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "host/platform/files.h"
#include "testkit/harness.h"

namespace fs = std::filesystem;

namespace {

const std::vector<uint8_t> kBytes(2176, 0x5A);

// Runs what in a child process; true when the child is still waiting after a second (and then
// ends it), false when it ended by itself (*status has how).
bool waitsForTheEnd(const std::function<void()>& what, int* status) {
    const pid_t child = fork();
    if (child == 0) {
        what();
        _exit(0);
    }
    for (int i = 0; i < 100; ++i) {
        if (waitpid(child, status, WNOHANG) == child) return false;
        usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, status, 0);
    return true;
}

TEST(Interrupts, AnOutputBeingWrittenWhenAnInterruptBeginsIsNeitherPutInPlaceNorReported) {
    struct Case {
        const char* name;
        bool replacing;  // a file is at the output's name already
        std::function<void(const std::string& out)> write;
    };
    const Case cases[] = {
        {"a temporary file whose name the interrupt removed, put in place", false,
         [](const std::string& out) {
             const std::string temporary = temporaryNameFor(out);
             writeFile(temporary, kBytes);
             stopCreating();             // the interrupt begins: no file is made or put in place from now on
             remove(temporary.c_str());  // and it removes the temporary files
             std::string error;
             commitOutput(temporary, out, &error);
         }},
        {"a file with other hard links, copied into", true,
         [](const std::string& out) {
             const std::string temporary = temporaryNameFor(out);
             writeFile(temporary, kBytes);
             stopCreating();
             std::string error;
             commitOutput(temporary, out, &error);
         }},
        {"a new output written the named way", false,
         [](const std::string& out) {
             allowUnnamedFiles(false);
             stopCreating();
             std::string error;
             writeOutput(out, kBytes, &error);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDir(), out = dir + "/out.mac";
        const std::vector<uint8_t> old(100, 0x11);
        if (c.replacing) {
            writeFile(out, old);
            ASSERT_EQ(link(out.c_str(), (dir + "/other.mac").c_str()), 0);
        }
        int status = 0;
        EXPECT_TRUE(waitsForTheEnd([&] { c.write(out); }, &status))
            << "the writer went on (exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
        if (c.replacing) EXPECT_TRUE(readFile(out) == old) << "the old file as it was";
        else EXPECT_FALSE(fs::exists(out));
    }
}

// An output that cannot be made gives back its temporary file's slot (there is one slot a job):
// after many such failures, an interrupt still finds, and removes, the next temporary file.
TEST(Interrupts, OutputsThatFailGiveTheirTemporarySlotsBack) {
    const std::string dir = freshDir(), out = dir + "/out.mac";
    int status = 0;
    const pid_t child = fork();
    if (child == 0) {
        allowUnnamedFiles(false);
        std::string error;
        for (int i = 0; i < 2 * kMostJobs; ++i) writeOutput(dir + "/missing/out.mac", kBytes, &error);
        removeTemporariesOnInterrupt();
        const std::string temporary = temporaryNameFor(out);
        writeFile(temporary, kBytes);
        raise(SIGTERM);
        _exit(0);
    }
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "the temporary file is left behind";
}

}  // namespace
