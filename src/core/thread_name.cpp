#include "core/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <array>

namespace orvo::core {

void name_this_thread(std::string_view name) {
    std::array<char, 16> buf{};
    auto n = std::min(name.size(), buf.size() - 1);
    std::copy_n(name.data(), n, buf.data());
    // A pooled thread runs job after job of the same name: the kernel is
    // told only when the name changes.
    thread_local std::array<char, 16> current{};
    if (buf == current) return;
    if (::pthread_setname_np(::pthread_self(), buf.data()) == 0) current = buf;
}

}  // namespace orvo::core
