#include "vm/copy_out.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/process.h"

namespace orvo::vm {
namespace {

std::string type_error(const nlohmann::json& v, std::string_view expected) {
    return "invalid type: " + std::string(v.is_null() ? "null" : v.type_name()) + ", expected " + std::string(expected);
}

std::expected<FilePayload, std::string> read_payload(const nlohmann::json& v) {
    FilePayload p;
    auto take = [&](const nlohmann::json& path, const nlohmann::json& b64,
                    const nlohmann::json& size) -> std::expected<FilePayload, std::string> {
        if (!path.is_string()) return std::unexpected(type_error(path, "a string"));
        if (!b64.is_string()) return std::unexpected(type_error(b64, "a string"));
        if (!size.is_number_unsigned()) return std::unexpected(type_error(size, "u64"));
        return FilePayload{path.get<std::string>(), b64.get<std::string>(), size.get<std::uint64_t>()};
    };
    if (v.is_array()) {
        if (v.size() != 3)
            return std::unexpected("invalid length " + std::to_string(v.size()) +
                                   ", expected struct FilePayload with 3 elements");
        return take(v[0], v[1], v[2]);
    }
    if (!v.is_object()) return std::unexpected(type_error(v, "struct FilePayload"));
    for (const char* name : {"path", "content_base64", "size_bytes"})
        if (!v.contains(name)) return std::unexpected("missing field `" + std::string(name) + "`");
    return take(v["path"], v["content_base64"], v["size_bytes"]);
}

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int open_beneath(int dir_fd, const std::string& name, std::uint64_t flags, std::uint64_t mode) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    for (;;) {
        long fd = ::syscall(SYS_openat2, dir_fd, name.c_str(), &how, sizeof how);
        if (fd < 0 && errno == EINTR) continue;
        return int(fd);
    }
}

}  // namespace

std::expected<std::vector<FilePayload>, std::string> read_copy_out_files(const nlohmann::json& result) {
    std::vector<FilePayload> out;
    if (!result.is_object()) return out;
    auto it = result.find("files");
    if (it == result.end()) return out;
    if (!it->is_array()) return std::unexpected(type_error(*it, "a sequence"));
    for (const auto& v : *it) {
        auto p = read_payload(v);
        if (!p) return std::unexpected(p.error());
        out.push_back(std::move(*p));
    }
    return out;
}

std::expected<std::string, std::string> decode_payload_base64(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\r' && c != '\n') clean += c;
    if (clean.size() % 4 != 0) return std::unexpected("base64 length is not a multiple of 4");
    std::string out;
    out.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        const int a = sextet(clean[i]), b = sextet(clean[i + 1]);
        if (a < 0 || b < 0) return std::unexpected("invalid base64 character");
        out += char(a << 2 | b >> 4);
        if (clean[i + 2] == '=') continue;
        const int c = sextet(clean[i + 2]);
        if (c < 0) return std::unexpected("invalid base64 character");
        out += char((b & 15) << 4 | c >> 2);
        if (clean[i + 3] == '=') continue;
        const int d = sextet(clean[i + 3]);
        if (d < 0) return std::unexpected("invalid base64 character");
        out += char((c & 3) << 6 | d);
    }
    return out;
}

std::expected<std::string, std::string> payload_relative_path(std::string_view payload_path,
                                                              const std::vector<std::string>& src_paths) {
    if (payload_path.find('\0') != std::string_view::npos) return std::unexpected("the path holds a NUL byte");
    std::string rel;
    std::vector<std::string_view> parts;
    for (std::size_t i = 0; i <= payload_path.size();) {
        auto j = payload_path.find('/', i);
        if (j == std::string_view::npos) j = payload_path.size();
        auto part = payload_path.substr(i, j - i);
        if (part == "..") return std::unexpected("the path climbs out with \"..\"");
        if (part == ".") return std::unexpected("the path has a \".\" component");
        if (!part.empty()) parts.push_back(part);
        i = j + 1;
    }
    if (parts.empty()) return std::unexpected("the path names no file");
    for (auto p : parts) rel += (rel.empty() ? "" : "/") + std::string(p);
    const std::string normal = "/" + rel;
    for (const auto& src : src_paths) {
        std::string s = src;
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        if (!s.starts_with('/')) s = "/" + s;
        if (normal == s || s == "/" || normal.starts_with(s + "/")) return rel;
    }
    return std::unexpected("the path is not under a requested source path");
}

std::expected<void, std::string> write_beneath(int dest_fd, std::string_view relative, std::string_view bytes) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i <= relative.size();) {
        auto j = relative.find('/', i);
        if (j == std::string_view::npos) j = relative.size();
        parts.emplace_back(relative.substr(i, j - i));
        i = j + 1;
    }
    core::OwnedFd dir(::fcntl(dest_fd, F_DUPFD_CLOEXEC, 0));
    if (!dir) return std::unexpected(std::string(std::strerror(errno)));
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
        if (::mkdirat(dir.get(), parts[k].c_str(), 0777) != 0 && errno != EEXIST)
            return std::unexpected("cannot create folder " + parts[k] + ": " + std::strerror(errno));
        core::OwnedFd next(open_beneath(dir.get(), parts[k], O_DIRECTORY | O_PATH, 0));
        if (!next) return std::unexpected("cannot open folder " + parts[k] + ": " + std::strerror(errno));
        dir = std::move(next);
    }
    core::OwnedFd file(open_beneath(dir.get(), parts.back(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (!file) {
        if (errno == EEXIST) return std::unexpected("a file is there already");
        return std::unexpected(std::string("cannot create the file: ") + std::strerror(errno));
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
        ssize_t n = ::write(file.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string("write failed: ") + std::strerror(errno));
        rest.remove_prefix(std::size_t(n));
    }
    return {};
}

}  // namespace orvo::vm
