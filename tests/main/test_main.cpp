// The entry point of every test program: GoogleTest's own, except that the
// process ends as the program does (server_thread.cpp), without running the
// destructors of static objects. Tasks a test leaves running on the shared
// pool (a timed-out tool body, a title or summary side call) may still be at
// work then; returning from main would destroy what they use under them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
#define ORVO_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVO_TEST_LEAK_CHECK 1
#endif
#endif
#ifdef ORVO_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
#ifdef ORVO_TEST_LEAK_CHECK
    // The check the sanitizer would have run at exit; leaks end the process
    // with its own exit code.
    __lsan_do_leak_check();
#endif
    std::_Exit(rc);
}
