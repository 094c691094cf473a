// Counts what a whole process costs in traps on a virtual machine: it runs the command one
// instruction at a time under ptrace and counts the instructions, each cpuid, each system call
// entered by `int $0x80` (the 32-bit loader's way) and each entered by `syscall`/`sysenter` (the
// vDSO's way in a 32-bit process, every system call in a 64-bit one), and takes its page faults
// from the kernel's account of the child. Built 64-bit, so that it follows 32-bit and 64-bit
// programs alike (netpbm's are 64-bit). Prints one line:
//   <instructions> <cpuid> <int $0x80> <syscall/sysenter> <minor page faults>
//
//   traps STDOUT COMMAND ARGS...
//
// Standard output goes to the file STDOUT, standard error to /dev/null, as bench/paired runs it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: traps STDOUT COMMAND ARGS...\n");
        return 2;
    }
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644), null = open("/dev/null", O_WRONLY);
        if (out < 0 || null < 0 || dup2(out, 1) < 0 || dup2(null, 2) < 0) _exit(126);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status;
    rusage usage;
    if (wait4(child, &status, 0, &usage) != child || !WIFSTOPPED(status)) return fprintf(stderr, "traps: cannot start %s\n", argv[2]), 1;
    unsigned long instructions = 0, cpuid = 0, int80 = 0, fast = 0;
    for (;;) {
        user_regs_struct regs;
        if (ptrace(PTRACE_GETREGS, child, nullptr, &regs) == 0) {
            errno = 0;
            const long word = ptrace(PTRACE_PEEKTEXT, child, reinterpret_cast<void*>(regs.rip), nullptr);
            const unsigned first = word & 0xFF, second = (word >> 8) & 0xFF;
            if (errno == 0) {
                if (first == 0xCD && second == 0x80) ++int80;
                else if (first == 0x0F && second == 0xA2) ++cpuid;
                else if (first == 0x0F && (second == 0x05 || second == 0x34)) ++fast;
            }
        }
        ++instructions;
        if (ptrace(PTRACE_SINGLESTEP, child, nullptr, nullptr) != 0) break;
        if (wait4(child, &status, 0, &usage) != child || WIFEXITED(status) || WIFSIGNALED(status)) break;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fprintf(stderr, "traps: %s failed (status %d)\n", argv[2], status), 1;
    printf("%lu %lu %lu %lu %ld\n", instructions, cpuid, int80, fast, usage.ru_minflt);
    return 0;
}
