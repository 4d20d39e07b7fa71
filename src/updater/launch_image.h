#pragma once
// What this process was started with: its arguments and the environment
// given to it (before it withheld any variable from itself), so that a
// restarted program gets the same.
#include <string>
#include <vector>

namespace orvo::updater {

std::vector<std::string> launch_arguments();
std::vector<std::string> launch_environment();

// argv/envp form of a list (the list must outlive it).
std::vector<char*> as_pointers(std::vector<std::string>& list);

}  // namespace orvo::updater
