#pragma once
// The program's own modules: shared objects built beside the executable and
// loaded on first use, so that the libraries they link are mapped only by
// a program that needs them.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform_error.h"

namespace orvo::platform {

// Where the module `file` lies: beside the executable (the build folder),
// else in ../lib/orvo (an installed tree); none when in neither.
std::optional<std::filesystem::path> program_module_path(const std::string& file);

// The entry point `entry` of the module at `path`, or why it cannot be had
// (dlerror's text). A loaded module stays loaded: GLib's types cannot be
// unloaded.
std::expected<void*, Error> program_module_entry(const std::string& path, const char* entry);

// The table of the module at `path`: its entry `entry`, a `const Table*
// (int abi)`, answers null to a version not its own.
template <class Table>
std::expected<const Table*, Error> program_module_table(const std::string& path, const char* entry, int abi) {
    auto symbol = program_module_entry(path, entry);
    if (!symbol) return std::unexpected(symbol.error());
    const Table* table = reinterpret_cast<const Table* (*)(int)>(*symbol)(abi);
    if (!table) return std::unexpected(path + " is of another build");
    return table;
}

// The back end `what` of the process: the one linked in when `linked` (a
// weak entry) is there, else the module `file` found beside the program.
// The error reads "<what> is not available: <reason>".
template <class Table>
std::expected<const Table*, Error> linked_or_module_table(const Table* (*linked)(int), const std::string& file,
                                                          const char* entry, int abi, const std::string& what) {
    auto fail = [&](const std::string& why) {
        return std::unexpected(Error::unavailable(what + " is not available: " + why));
    };
    if (linked) {
        if (const Table* table = linked(abi)) return table;
        return fail("the linked back end is of another build");
    }
    auto path = program_module_path(file);
    if (!path) return fail(file + " is not installed beside the program");
    auto table = program_module_table<Table>(path->string(), entry, abi);
    if (!table) return fail(table.error().message());
    return table;
}

}  // namespace orvo::platform
