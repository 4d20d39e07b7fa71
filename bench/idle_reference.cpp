// A process that loads the shared libraries named on its command line and
// then sits idle: the floor bench/idle_memory.sh sets beside the program.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    int loaded = 0;
    for (int i = 1; i < argc; ++i) {
        if (dlopen(argv[i], RTLD_NOW | RTLD_GLOBAL)) ++loaded;
    }
    std::printf("%d of %d libraries loaded\n", loaded, argc - 1);
    std::fflush(stdout);
    for (;;) pause();
}
