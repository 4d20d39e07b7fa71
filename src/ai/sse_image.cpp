/*
 * Sorts the lines of an event stream, tallies the unreadable ones, and turns an image reference
 * into a media type plus base64 text. A data URL is split without decoding its payload; other
 * references, except http and https ones, are taken as local paths, read, recognised by their
 * leading bytes and encoded. Local paths are accepted only below folders given to
 * set_local_image_folders, so that call has to come first. The folder list is shared state behind
 * folders_mu.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "ai/http_headers.h"
#include "ai/image_data.h"
#include "ai/provider_error.h"
#include "ai/sse.h"
#include "core/text.h"

namespace orvo::ai {

SseLine classify_sse_line(std::string_view line) {
    const std::string_view t = core::trim_unicode(line);
    // Trimming has already taken the space off an empty "data: ", which leaves five characters and
    // gives the default result.
    if (t.size() < 6) return {};
    if (t.starts_with("data: ")) {
        if (t == "data: [DONE]") return {SseLine::Kind::Done, {}};
        return {SseLine::Kind::Data, t.substr(6)};
    }
    if (t.size() >= 7 && t.starts_with("event: ")) return {SseLine::Kind::Event, t.substr(7)};
    return {};
}

void UnreadableLines::note(std::string_view line) {
    if (count_++ == 0) first_ = cut_for_log(core::trim_unicode(line), 200);
}

void UnreadableLines::note_other(std::string_view line) {
    const std::string_view t = core::trim_unicode(line);
    if (t.empty() || t.front() == ':') return;
    // These names have no trailing space, unlike those in classify_sse_line, so a bare "data:"
    // left by trimming is not counted as unreadable.
    for (std::string_view field : {"data:", "id:", "retry:", "event:"}) {
        if (t.starts_with(field)) return;
    }
    note(t);
}

std::string UnreadableLines::error_text() const { return malformed_stream_text(count_, first_); }

std::optional<std::string> image_media_type(std::string_view b) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() >= 8 && at(0) == 0x89 && b.substr(1, 7) == "PNG\r\n\x1a\n") return "image/png";
    if (b.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return "image/jpeg";
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "image/gif";
    // Bytes 4 to 7 hold the RIFF size, which differs from file to file, so they are left out of
    // the comparison.
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
    return std::nullopt;
}

std::string base64_encode(std::string_view in) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Without the unsigned cast, bytes from 0x80 up could become negative and spoil the other bits
    // of the group.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    for (; i + 3 <= in.size(); i += 3) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (const std::size_t rest = in.size() - i; rest > 0) {
        // Two leftover bytes "Ma" (0x4D, 0x61) give the indexes 19, 22 and 4, so "TWE="; a single
        // "M" gives "TQ==".
        const unsigned v = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += rest == 2 ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

std::mutex folders_mu;
std::vector<std::filesystem::path>& image_folders() {
    static std::vector<std::filesystem::path> folders;
    return folders;
}

// Compares whole path components, so /a/bc is not inside /a/b. The root itself does not count as
// inside: at least one component must remain.
bool inside(const std::filesystem::path& file, const std::filesystem::path& root) {
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (r->empty()) continue;  // a trailing separator
        if (f == file.end() || *f != *r) return false;
    }
    return f != file.end();
}

// Reads a regular file inside an allowed folder, at most `limit` bytes.
std::optional<std::string> read_allowed_file(std::string_view reference, std::size_t limit) {
    std::error_code ec;
    // Links and dot segments are resolved before the folder test; a path that does not exist fails
    // here.
    const auto real = std::filesystem::canonical(std::filesystem::path(std::string(reference)), ec);
    if (ec) return std::nullopt;
    {
        std::lock_guard lk(folders_mu);
        bool ok = false;
        for (const auto& root : image_folders()) {
            if (inside(real, root)) {
                ok = true;
                break;
            }
        }
        if (!ok) return std::nullopt;
    }
    // O_NOFOLLOW refuses a link put in place of the last component after canonical resolved it.
    const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    std::optional<std::string> out;
    // Type and size come from the open descriptor, so they describe the very file that is read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= limit) {
        std::string data(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            // A read error or a file that has shrunk ends the loop early, and the partial data is
            // dropped.
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == data.size()) out = std::move(data);
    }
    ::close(fd);
    return out;
}

}  // namespace

// Replaces the whole list. A folder that cannot be resolved now is left out, so one created later
// needs another call.
void set_local_image_folders(std::vector<std::filesystem::path> folders) {
    std::vector<std::filesystem::path> resolved;
    for (auto& f : folders) {
        std::error_code ec;
        auto c = std::filesystem::canonical(f, ec);
        if (!ec) resolved.push_back(std::move(c));
    }
    std::lock_guard lk(folders_mu);
    image_folders() = std::move(resolved);
}

std::optional<ImageData> decode_data_url(std::string_view ref) {
    if (ref.size() > 4 && ref.starts_with("data:")) {
        const std::string_view rest = ref.substr(5);
        const auto comma = rest.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        std::string_view header = rest.substr(0, comma);
        const std::string_view payload = rest.substr(comma + 1);
        // "image/png;base64" becomes "image/png"; the suffix is seven characters long.
        if (header.size() > 6 && header.ends_with(";base64")) header.remove_suffix(7);
        if (payload.size() > max_image_base64_bytes) return std::nullopt;
        return ImageData{std::string(header), std::string(payload)};
    }
    if (ref.starts_with("http://") || ref.starts_with("https://")) return std::nullopt;
    // Base64 grows by 4/3: larger files can never fit the limit.
    auto bytes = read_allowed_file(ref, max_image_base64_bytes / 4 * 3);
    if (!bytes) return std::nullopt;
    auto media = image_media_type(*bytes);
    if (!media) return std::nullopt;
    std::string encoded = base64_encode(*bytes);
    if (encoded.size() > max_image_base64_bytes) return std::nullopt;
    return ImageData{std::move(*media), std::move(encoded)};
}

}  // namespace orvo::ai
