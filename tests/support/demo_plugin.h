#pragma once
// The scripted demo plugin (tests/support/plugin_demo): copied into a
// plugins folder of a test, it logs each call to calls.log in its folder
// ("call:", one "arg:" per argument, "env:" with the names of its
// environment, "value: NAME=..." for a few names, "stdin:" for routes).
#include <filesystem>
#include <string>
#include <vector>

namespace orvo::test {

// Copies the plugin to <plugins_dir>/<slug> and gives that folder.
std::filesystem::path install_demo_plugin(const std::filesystem::path& plugins_dir, const std::string& slug = "demo");

// The lines of the copy's calls.log that start with `prefix`, prefix cut.
std::vector<std::string> demo_log_lines(const std::filesystem::path& folder, const std::string& prefix);

}  // namespace orvo::test
