// Feeds arbitrary bytes to the readers of another process's /proc entries
// (whose process name, arguments and environment that process chose): the
// stat fields, the command line and one environment value. The input is
// split at its first newline: a variable name, then the entry's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "qapp/process_table.h"

namespace fuzz = orvo::fuzz;
using namespace orvo::qapp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [name, entry] = fuzz::split_first_line(fuzz::as_text(data, size));

    if (auto s = parse_proc_stat(entry)) {
        ORVO_FUZZ_CHECK(s->ppid >= 0 && s->pgrp >= 0);
        ORVO_FUZZ_CHECK(entry.find(')') != std::string_view::npos);
    }
    const std::string command = command_from_cmdline(entry);
    ORVO_FUZZ_CHECK(fuzz::valid_utf8(command));
    ORVO_FUZZ_CHECK(command.find('\0') == std::string::npos);
    if (auto value = environ_value(entry, name)) {
        ORVO_FUZZ_CHECK(value->find('\0') == std::string::npos);
        ORVO_FUZZ_CHECK(entry.find(std::string(name) + "=" + *value) != std::string_view::npos);
    }
    return 0;
}
