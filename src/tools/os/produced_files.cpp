#include "tools/os/produced_files.h"

#include <utility>

#include "core/random.h"

namespace orvo::tools::os {

namespace {

constexpr std::size_t kIdLength = 32;

}  // namespace

ProducedFiles::ProducedFiles(std::size_t capacity) : entries_(capacity) {}

ProducedFiles& ProducedFiles::process() {
    static ProducedFiles files;
    return files;
}

std::string ProducedFiles::add(ProducedFile file) {
    std::string id = core::random_hex(kIdLength);
    std::lock_guard lk(mu_);
    entries_.put(id, std::move(file));
    return id;
}

std::optional<ProducedFile> ProducedFiles::find(std::string_view id) const {
    if (!is_produced_file_id(id)) return std::nullopt;
    std::lock_guard lk(mu_);
    if (const auto* found = entries_.find(id)) return *found;
    return std::nullopt;
}

bool is_produced_file_id(std::string_view id) {
    if (id.size() != kIdLength) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace orvo::tools::os
