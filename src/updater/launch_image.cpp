/*
 * Reads NUL-separated lists from /proc/self and builds the pointer arrays that execve takes. The
 * pointers lead into the strings of the vector, so adding to it afterwards can leave them
 * dangling.
 */
#include "updater/launch_image.h"

#include <fstream>
#include <iterator>

namespace orvo::updater {

namespace {

// The NUL-separated entries of a /proc/self file.
std::vector<std::string> proc_list(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        // A last entry without a NUL runs to the end, and empty entries are kept.
        if (end == std::string::npos) end = all.size();
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

std::vector<std::string> launch_arguments() { return proc_list("/proc/self/cmdline"); }
std::vector<std::string> launch_environment() { return proc_list("/proc/self/environ"); }

std::vector<char*> as_pointers(std::vector<std::string>& list) {
    std::vector<char*> p;
    for (auto& s : list) p.push_back(s.data());
    // execve finds the array's end by this null pointer.
    p.push_back(nullptr);
    return p;
}

}  // namespace orvo::updater
