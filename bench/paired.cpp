// Paired timing of two whole processes: A B A B ..., each run started without a shell
// (posix_spawn, standard output to a file, standard error to /dev/null), so that both sides
// pay the same start-up and a slow spell of the machine falls on both alike. Prints one line:
//   <median A ms> <median B ms> <median of the per-pair ratios A/B> <lowest ratio> <highest ratio>
//   <median page faults of A> <of B>
//
//   paired RUNS STDOUT [--prepare 'shell command'] -- A ARGS... -- B ARGS...
//
// --prepare runs before every run of either side (not timed), through /bin/sh.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs argv to its end; *faults: its minor page faults (with the children it waited for).
bool run(const std::vector<char*>& argv, const char* out, int* status, long* faults) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    rusage usage;
    if (wait4(pid, status, 0, &usage) != pid) return false;
    *faults = usage.ru_minflt + usage.ru_majflt;
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: paired RUNS STDOUT [--prepare CMD] -- A... -- B...\n");
        return 2;
    }
    const int runs = std::max(1, atoi(argv[1]));
    const char* out = argv[2];
    std::string prepare;
    int a = 3;
    if (!strcmp(argv[a], "--prepare") && a + 1 < argc) {
        prepare = argv[a + 1];
        a += 2;
    }
    std::vector<char*> sides[2];
    int side = -1;
    for (; a < argc; ++a) {
        if (!strcmp(argv[a], "--") && side < 1) {
            ++side;
            continue;
        }
        if (side >= 0) sides[side].push_back(argv[a]);
    }
    if (sides[0].empty() || sides[1].empty()) return fprintf(stderr, "paired: two commands needed\n"), 2;
    for (std::vector<char*>& s : sides) s.push_back(nullptr);

    std::vector<double> times[2], ratios, faults[2];
    for (int r = -1; r < runs; ++r) {  // round -1 warms the caches and is not counted
        double took[2];
        long faulted[2];
        for (int s = 0; s < 2; ++s) {
            if (!prepare.empty() && system(prepare.c_str()) != 0) return fprintf(stderr, "paired: prepare failed\n"), 1;
            int status = 0;
            const double start = now();
            if (!run(sides[s], out, &status, &faulted[s])) return fprintf(stderr, "paired: cannot run %s\n", sides[s][0]), 1;
            took[s] = now() - start;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return fprintf(stderr, "paired: %s failed (status %d)\n", sides[s][0], status), 1;
        }
        if (r < 0) continue;
        times[0].push_back(took[0]);
        times[1].push_back(took[1]);
        faults[0].push_back(double(faulted[0]));
        faults[1].push_back(double(faulted[1]));
        ratios.push_back(took[0] / took[1]);
    }
    printf("%.3f %.3f %.3f %.3f %.3f %.0f %.0f\n", median(times[0]) * 1e3, median(times[1]) * 1e3, median(ratios),
           *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
           median(faults[0]), median(faults[1]));
    return 0;
}
