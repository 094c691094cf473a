/* The floor of a conversion's start-up in this design: a trivial dynamic 32-bit program, which
   with arguments loads each library they name as the command loads the module (dlopen, every
   symbol bound at once). bench/processes.sh runs it alone and with the stand-in kernel and the
   module. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!dlopen(argv[i], RTLD_NOW | RTLD_LOCAL)) {
            fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
    }
    return 0;
}
