#pragma once
// A ZIP archive built in memory, entries in the order given, deflated.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace orvo::render {

struct ZipEntry {
    std::string name;
    std::string data;
};

// The archive's bytes, or the packer's error text.
std::expected<std::string, std::string> zip_in_memory(const std::vector<ZipEntry>& entries);

}  // namespace orvo::render
