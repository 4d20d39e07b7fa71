/*
 * Checks the log filter given in the environment, picks the log directory and passes both to the
 * core logger. init_logging gets its filter through log_filter_from_env, which takes the
 * variable's text only when valid_log_filter accepts the whole of it. Neither step reports a
 * failure to the caller: a refused filter becomes the default, and an unusable directory is passed
 * on as an empty path.
 */
#include "app/logging.h"

#include <cstdio>
#include <filesystem>

#include "config/data_dir.h"
#include "core/env.h"
#include "core/log.h"

namespace orvo::app {

namespace fs = std::filesystem;

bool valid_log_filter(std::string_view filter) {
    bool any = false;
    while (true) {
        auto comma = filter.find(',');
        auto item = filter.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty()) {
            auto eq = item.find('=');
            // The first equals sign divides the item, so for "a=b=c" the text "b=c" must parse as
            // a level.
            if (eq == std::string_view::npos) {
                if (!core::parse_log_level(item)) return false;
            } else if (eq == 0 || !core::parse_log_level(item.substr(eq + 1))) {
                return false;
            }
            // Empty items are skipped without setting this, so "" and " , " are refused.
            any = true;
        }
        if (comma == std::string_view::npos) break;
        filter.remove_prefix(comma + 1);
    }
    return any;
}

std::string log_filter_from_env() {
    auto v = core::env::get(kLogFilterVar);
    if (v && valid_log_filter(*v)) return *v;
    return "info";
}

void init_logging() {
    fs::path dir;
    if (auto data = config::resolve_data_dir()) {
        std::error_code ec;
        auto logs = *data / config::kLogsDir;
        fs::create_directories(logs, ec);
        // Checked here so that a log file that cannot be opened costs only the file.
        if (!ec) {
            if (std::FILE* f = std::fopen((logs / "orvo.log").c_str(), "ae")) {
                std::fclose(f);
                dir = logs;
            }
        }
    }
    // Set but empty counts as unset, so colour stays on.
    auto no_color = core::env::get("NO_COLOR");
    core::init_logging({.dir = dir,
                        .filter = log_filter_from_env(),
                        .console = true,
                        .color = !no_color || no_color->empty()});
}

}  // namespace orvo::app
