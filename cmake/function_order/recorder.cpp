// Function-entry recorder of the build that measures the program's function
// order (record.cmake): g++'s -finstrument-functions calls the hook below on
// every entry of an instrumented function, and this file, built without the
// flag, notes each function the first time it runs, in two phases: from the
// start, and again from ORVO_ORDER_PHASE seconds after it (the program at
// work, once its start-up is over). At exit (or at the program's _exit) it
// writes the functions of the module it was linked into, as offsets from the
// module's start, in the order they first ran in each phase ("busy <hex>"
// lines, then "start <hex>"), to "$ORVO_ORDER_OUT.<module file>.<pid>".
#include <dlfcn.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr unsigned kBits = 21;
constexpr std::size_t kSlots = std::size_t{1} << kBits;

// Zero-filled at load: bss pages the kernel only backs once they are written.
struct Phase {
    std::uintptr_t seen[kSlots];
    std::uintptr_t order[kSlots];
    std::size_t count;
};
Phase g_start;
Phase g_busy;
long g_busy_from = -1;  // CLOCK_MONOTONIC_COARSE seconds; -1: not known yet
bool g_in_busy = false;

__attribute__((no_instrument_function)) long now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return ts.tv_sec;
}

__attribute__((no_instrument_function)) void note(Phase& p, std::uintptr_t a) {
    std::size_t h = static_cast<std::size_t>((a * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
    for (std::size_t probes = 0; probes < kSlots; ++probes) {
        std::uintptr_t cur = __atomic_load_n(&p.seen[h], __ATOMIC_RELAXED);
        if (cur == a) return;
        if (cur == 0) {
            if (__atomic_compare_exchange_n(&p.seen[h], &cur, a, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
                std::size_t i = __atomic_fetch_add(&p.count, 1, __ATOMIC_RELAXED);
                if (i < kSlots) __atomic_store_n(&p.order[i], a, __ATOMIC_RELEASE);
                return;
            }
            if (cur == a) return;
        }
        h = (h + 1) & (kSlots - 1);
    }
}

__attribute__((no_instrument_function)) void write_phase(std::FILE* f, const char* label, const Phase& p,
                                                         const void* base) {
    std::size_t n = __atomic_load_n(&p.count, __ATOMIC_ACQUIRE);
    if (n > kSlots) n = kSlots;
    for (std::size_t i = 0; i < n; ++i) {
        std::uintptr_t a = __atomic_load_n(&p.order[i], __ATOMIC_RELAXED);
        Dl_info info{};
        if (a == 0 || dladdr(reinterpret_cast<void*>(a), &info) == 0 || info.dli_fbase != base) continue;
        std::fprintf(f, "%s %zx\n", label,
                     static_cast<std::size_t>(a - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
    }
}

__attribute__((no_instrument_function)) void dump() {
    const char* out = std::getenv("ORVO_ORDER_OUT");
    Dl_info self{};
    if (out == nullptr || dladdr(reinterpret_cast<void*>(&dump), &self) == 0 || self.dli_fname == nullptr) return;
    const char* name = std::strrchr(self.dli_fname, '/');
    std::string path =
        std::string(out) + "." + (name != nullptr ? name + 1 : self.dli_fname) + "." + std::to_string(getpid());
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return;
    write_phase(f, "busy", g_busy, self.dli_fbase);
    write_phase(f, "start", g_start, self.dli_fbase);
    std::fclose(f);
}

struct Dumper {
    __attribute__((no_instrument_function)) ~Dumper() { dump(); }
} g_dumper;

}  // namespace

// The program ends with _exit, past the static destructors: this build's
// own _exit, which the program's calls bind to before the C library's,
// writes the order first.
extern "C" [[noreturn]] __attribute__((no_instrument_function)) void _exit(int status) {
    dump();
    for (;;) syscall(SYS_exit_group, status);
}

extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* fn, void* /*caller*/) {
    const auto a = reinterpret_cast<std::uintptr_t>(fn);
    if (!__atomic_load_n(&g_in_busy, __ATOMIC_RELAXED)) {
        long from = __atomic_load_n(&g_busy_from, __ATOMIC_RELAXED);
        if (from < 0) {
            const char* phase = std::getenv("ORVO_ORDER_PHASE");
            from = now_seconds() + (phase != nullptr ? std::atol(phase) : 5);
            __atomic_store_n(&g_busy_from, from, __ATOMIC_RELAXED);
        }
        if (now_seconds() >= from) __atomic_store_n(&g_in_busy, true, __ATOMIC_RELAXED);
    }
    note(__atomic_load_n(&g_in_busy, __ATOMIC_RELAXED) ? g_busy : g_start, a);
}

extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_exit(void* /*fn*/, void* /*caller*/) {}
