#pragma once
// Names the calling thread (as /proc/<pid>/task/<tid>/comm shows it), so
// the process's threads can be counted by what they do. Linux keeps at most
// 15 bytes; longer names are cut.
#include <string_view>

namespace orvo::core {

void name_this_thread(std::string_view name);

}  // namespace orvo::core
