/*
 * Copies the plugin's source folder into a test's plugins folder and reads back the log left
 * there, filtered by line prefix.
 */
#include "support/demo_plugin.h"

#include <fstream>

namespace orvo::test {

namespace fs = std::filesystem;

fs::path install_demo_plugin(const fs::path& plugins_dir, const std::string& slug) {
    const fs::path folder = plugins_dir / slug;
    fs::create_directories(folder);
    // Files of the same name are replaced; others already in the folder stay.
    fs::copy(fs::path(ORVO_DEMO_PLUGIN_DIR), folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return folder;
}

// A missing log gives an empty list.
std::vector<std::string> demo_log_lines(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> out;
    std::ifstream in(folder / "calls.log");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    }
    return out;
}

}  // namespace orvo::test
