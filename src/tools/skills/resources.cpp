/*
 * Turns a parsed skill into what its folder and stored rows provide: secret declarations from its
 * metadata, a recursive list of resource files, the bytes of one file, and decrypted secret
 * values. The listing and the reader both start from the skill's base_dir; without one, the
 * listing is empty and the read is an error. Failures that reach callers travel as strings in
 * std::expected, while the listing leaves out folders it cannot read.
 */
#include "tools/skills/resources.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "db/plugin_queries.h"
#include "secrets/credential.h"

namespace orvo::tools {

namespace fs = std::filesystem;

namespace {

// Folds ASCII letters by hand, so the result does not depend on the locale; "Skill.MD" matches.
bool is_skill_md_name(std::string_view n) {
    if (n.size() != 8) return false;
    static constexpr std::string_view want = "skill.md";
    for (std::size_t i = 0; i < 8; ++i) {
        char c = n[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

// Appends files below dir to out, as paths relative to base, which stays the same through the
// recursion. The order is whatever the directory iterator yields.
void walk(const fs::path& base, const fs::path& dir, std::set<std::pair<dev_t, ino_t>>& seen,
          std::vector<std::string>& out) {
    struct stat st {};
    // stat follows links, so device and inode identify the real folder. A link back to a parent is
    // already in seen, which ends what would otherwise be endless recursion.
    if (::stat(dir.c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) return;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Applies at every depth, and to folders as well as files: a dot folder is skipped with
        // everything in it.
        if (name.starts_with(".") || name == "manifest.json" || name == "signatures.json" || is_skill_md_name(name))
            continue;
        // A separate error code keeps a failed type check on one entry from ending the loop, which
        // stops once ec is set.
        std::error_code e2;
        if (it->is_directory(e2)) {
            walk(base, it->path(), seen, out);
        } else {
            out.push_back(core::to_utf8_lossy(it->path().lexically_relative(base).generic_string()));
        }
    }
}

}  // namespace

std::vector<SkillSecretDeclaration> skill_secret_declarations(const Skill& skill) {
    std::vector<SkillSecretDeclaration> out;
    auto it = skill.metadata.find("secrets");
    if (it == skill.metadata.end() || !it->second->is_array()) return out;
    for (const auto& item : *it->second) {
        if (!item.is_object()) continue;
        auto key = item.find("key");
        // Only a string "key" is essential; a label, hint or required of the wrong type just
        // leaves that field's default.
        if (key == item.end() || !key->is_string()) continue;
        SkillSecretDeclaration d;
        d.key = key->get<std::string>();
        if (auto l = item.find("label"); l != item.end() && l->is_string()) d.label = l->get<std::string>();
        if (auto h = item.find("hint"); h != item.end() && h->is_string()) d.hint = h->get<std::string>();
        if (auto r = item.find("required"); r != item.end() && r->is_boolean()) d.required = r->get<bool>();
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<std::string> list_skill_resources(const Skill& skill) {
    std::vector<std::string> out;
    if (!skill.base_dir) return out;
    std::set<std::pair<dev_t, ino_t>> seen;
    walk(*skill.base_dir, *skill.base_dir, seen, out);
    return out;
}

std::expected<std::string, std::string> read_skill_resource(const Skill& skill, std::string_view relative_path) {
    // Matches the two dots anywhere, so a plain name such as "a..b" is refused too.
    if (relative_path.find("..") != std::string_view::npos) return std::unexpected("path traversal not allowed");
    if (!skill.base_dir) return std::unexpected("skill has no resource directory");
    const fs::path rel{std::string(relative_path)};
    if (rel.is_absolute()) return std::unexpected("path traversal not allowed");
    // Containment is checked on the resolved paths, so a link inside the
    // folder cannot lead out of it.
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(*skill.base_dir, ec);
    if (ec) return std::unexpected("failed to read resource: " + ec.message());
    // weakly_canonical accepts a path whose tail does not exist, so a missing file passes here and
    // is reported by the open below.
    const fs::path target = fs::weakly_canonical(*skill.base_dir / rel, ec);
    if (ec) return std::unexpected("failed to read resource: " + ec.message());
    auto b = base.begin();
    auto t = target.begin();
    // Compares whole path components, not characters: with base /s/foo, the target /s/foobar/x
    // differs at "foobar", although the text "/s/foo" is a prefix of it.
    for (; b != base.end(); ++b, ++t) {
        if (t == target.end() || *b != *t) return std::unexpected("path traversal not allowed");
    }
    std::ifstream in(target, std::ios::binary);
    if (!in) return std::unexpected("failed to read resource: " + std::string(std::strerror(errno)));
    std::string bytes;
    char buf[64 * 1024];
    while (in) {
        in.read(buf, sizeof buf);
        bytes.append(buf, static_cast<std::size_t>(in.gcount()));
        // Checked after each chunk, so an oversized file is dropped at most one 64 KiB buffer past
        // the limit; a file of exactly the limit passes.
        if (bytes.size() > kMaxSkillResourceBytes) return std::unexpected("file too large");
    }
    if (in.bad()) return std::unexpected("failed to read resource: read error");
    return bytes;
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> skill_secret_values(
    const db::Store& store, std::string_view skill_name) {
    auto rows = db::list_skill_secrets(store, skill_name);
    if (!rows) return std::unexpected(rows.error().to_string());
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [key, stored] : *rows) {
        auto plain = secrets::decrypt_secret(stored);
        // One value that fails to decrypt fails the whole call; no partial list is returned.
        if (!plain) return std::unexpected(plain.error());
        out.emplace_back(key, std::move(*plain));
    }
    return out;
}

}  // namespace orvo::tools
