/*
 * Turns the "attachments" array of a chat frame into typed records, all or nothing. Small readers
 * each check one key's type and range before they write it, and read_frame_attachments gives up
 * with an empty list at the first entry that fails one.
 */
#include <limits>

#include <nlohmann/json.hpp>

#include "server/attachments/frame_attachments.h"

namespace orvo::server {

namespace {

template <class T>
bool read_count(const nlohmann::json& a, const char* key, bool required, T& out) {
    auto f = a.find(key);
    if (f == a.end() || f->is_null()) return !required;
    // The library may hold a whole number as signed or unsigned; both pass when not negative. A
    // fraction, or 3.0, is refused.
    if (!f->is_number_unsigned() && !(f->is_number_integer() && f->get<std::int64_t>() >= 0)) return false;
    const auto v = f->get<std::uint64_t>();
    // With a 32-bit T, 4294967296 is refused here instead of wrapping to 0.
    if (v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
    return true;
}

// An absent or null key fails, while an empty text passes.
bool read_text(const nlohmann::json& a, const char* key, std::string& out) {
    auto f = a.find(key);
    if (f == a.end() || !f->is_string()) return false;
    out = f->get<std::string>();
    return true;
}

template <class T>
bool read_optional(const nlohmann::json& a, const char* key, std::optional<T>& out) {
    auto f = a.find(key);
    // Absent and null both succeed and leave the value unset; a present value must be a proper
    // count.
    if (f == a.end() || f->is_null()) return true;
    T v{};
    if (!read_count(a, key, true, v)) return false;
    out = v;
    return true;
}

}  // namespace

std::vector<comm::Attachment> read_frame_attachments(const nlohmann::json& data) {
    if (!data.is_object()) return {};
    auto it = data.find("attachments");
    if (it == data.end() || !it->is_array()) return {};
    std::vector<comm::Attachment> out;
    for (const auto& a : *it) {
        comm::Attachment r;
        if (!a.is_object() || !read_text(a, "fileId", r.file_id) || !read_text(a, "filename", r.filename) ||
            !read_text(a, "mimeType", r.mime_type) || !read_text(a, "url", r.url) ||
            !read_count(a, "size", true, r.size) || !read_optional(a, "width", r.width) ||
            !read_optional(a, "height", r.height)) {
            // Also drops the good entries already read, so the caller never sees part of a list.
            return {};
        }
        if (auto t = a.find("thumbnailUrl"); t != a.end() && !t->is_null()) {
            if (!t->is_string()) return {};
            r.thumbnail_url = t->get<std::string>();
        }
        if (auto d = a.find("duration"); d != a.end() && !d->is_null()) {
            // Unlike the counts, this takes fractions.
            if (!d->is_number()) return {};
            r.duration = d->get<double>();
        }
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace orvo::server
