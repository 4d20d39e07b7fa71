#pragma once
#include <cstddef>
#include <string>

#include "core/log.h"
#include "support/temp_dir.h"

namespace orvo::test {

// Sends the process's log lines (debug and up) to a file of its own while
// it lives, and puts the console logging back when it goes.
class LogCapture {
public:
    LogCapture() { core::init_logging({.dir = dir_.path(), .filter = "debug", .console = false}); }
    ~LogCapture() { core::init_logging({.dir = {}, .filter = "info", .console = true}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far.
    std::string text() {
        core::flush_logs();
        return read_file(dir_ / "orvo.log");
    }

    // How often `what` stands in `text`.
    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }

private:
    TempDir dir_;
};

}  // namespace orvo::test
