// The build side of the shell's asset table (run by orvo_shell_asset_pack):
// the files compressed, the digests, the perfect hash and its source text.
#include <brotli/encode.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include <fmt/format.h>

#include "app/shell_asset_hash.h"
#include "app/shell_assets.h"
#include "core/encoding.h"
#include "core/fs.h"
#include "core/hash.h"

namespace orvo::app {

namespace fs = std::filesystem;

namespace {

std::string brotli(const std::string& data, const fs::path& p) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("cannot compress " + p.string());
    }
    out.resize(size);
    return out;
}

bool script_file(std::string_view path) { return path.ends_with(".js") || path.ends_with(".mjs"); }
bool html_file(std::string_view path) { return path.ends_with(".html"); }

// The displacement pair of each bucket under `key`, or nothing when some
// bucket finds no free slots.
std::optional<std::vector<ShellDisplacement>> place(const std::vector<std::string>& paths, std::uint64_t key,
                                                    std::vector<std::size_t>& slot_of) {
    const std::size_t n = paths.size();
    const std::size_t buckets = std::max<std::size_t>(1, (n + 4) / 5);
    std::vector<ShellAssetProbe> probes(n);
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < n; ++i) {
        probes[i] = shell_asset_probe(key, paths[i]);
        members[probes[i].bucket % buckets].push_back(i);
    }
    std::vector<std::size_t> order(buckets);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });
    std::vector<ShellDisplacement> pairs(buckets);
    std::vector<bool> used(n, false);
    slot_of.assign(n, 0);
    std::vector<std::size_t> trial;
    for (std::size_t b : order) {
        if (members[b].empty()) continue;
        bool placed = false;
        for (std::uint32_t d0 = 0; d0 < n && !placed; ++d0) {
            for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
                trial.clear();
                for (std::size_t i : members[b]) {
                    const std::size_t s = shell_asset_slot(probes[i], d0, d1, n);
                    if (used[s] || std::find(trial.begin(), trial.end(), s) != trial.end()) break;
                    trial.push_back(s);
                }
                if (trial.size() != members[b].size()) continue;
                for (std::size_t k = 0; k < trial.size(); ++k) {
                    used[trial[k]] = true;
                    slot_of[members[b][k]] = trial[k];
                }
                pairs[b] = {d0, d1};
                placed = true;
            }
        }
        if (!placed) return std::nullopt;
    }
    return pairs;
}

}  // namespace

std::string csp_digest(std::string_view content) {
    const core::Sha256Digest d = core::sha256(content);
    return "'sha256-" + core::encode_base64(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) + "'";
}

std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> out;
    auto lower = [](std::string_view s) {
        std::string l(s);
        for (char& c : l) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return l;
    };
    const std::string text = lower(html);
    std::size_t at = 0;
    while ((at = text.find("<script", at)) != std::string::npos) {
        const std::size_t name_end = at + 7;
        if (name_end < text.size() && text[name_end] != '>' && text[name_end] != ' ' && text[name_end] != '\t' &&
            text[name_end] != '\n' && text[name_end] != '\r' && text[name_end] != '/') {
            at = name_end;
            continue;
        }
        const std::size_t open_end = text.find('>', name_end);
        if (open_end == std::string::npos) break;
        const std::string_view attributes = std::string_view(text).substr(name_end, open_end - name_end);
        const std::size_t close = text.find("</script", open_end + 1);
        if (close == std::string::npos) break;
        // An attribute named src (not data-src and the like).
        bool has_src = false;
        for (std::size_t p = attributes.find("src"); p != std::string_view::npos; p = attributes.find("src", p + 1)) {
            const char before = p == 0 ? ' ' : attributes[p - 1];
            const std::size_t after = p + 3;
            const char next = after < attributes.size() ? attributes[after] : ' ';
            if ((before == ' ' || before == '\t' || before == '\n' || before == '\r') &&
                (next == '=' || next == ' ' || next == '\t' || next == '\n' || next == '\r')) {
                has_src = true;
                break;
            }
        }
        if (!has_src) out.push_back(html.substr(open_end + 1, close - open_end - 1));
        at = close + 8;
    }
    return out;
}

PackedShellAssets pack_shell_assets(const fs::path& root) {
    PackedShellAssets packed;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return packed;

    std::vector<std::pair<std::string, fs::path>> files;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        files.emplace_back("/" + it->path().lexically_relative(root).generic_string(), it->path());
    }
    if (ec) throw std::runtime_error("cannot list " + root.string() + ": " + ec.message());
    std::sort(files.begin(), files.end());

    std::vector<std::string> paths;
    std::vector<std::string> contents;
    for (const auto& [path, file] : files) {
        paths.push_back(path);
        auto data = core::read_file(file);
        if (!data) throw std::runtime_error("cannot read " + file.string() + ": " + data.error().message());
        contents.push_back(std::move(*data));
        if (script_file(path)) packed.script_digests.push_back(csp_digest(contents.back()));
        if (html_file(path)) {
            std::vector<std::string> own;
            for (std::string_view script : inline_scripts(contents.back())) own.push_back(csp_digest(script));
            if (!own.empty()) packed.page_digests.emplace_back(path, std::move(own));
        }
    }
    if (paths.empty()) return packed;

    std::vector<std::size_t> slot_of;
    for (std::uint64_t attempt = 1;; ++attempt) {
        const std::uint64_t key = shell_asset_mix(attempt * 0x2545f4914f6cdd1dULL);
        if (auto pairs = place(paths, key, slot_of)) {
            packed.key = key;
            packed.displacements = std::move(*pairs);
            break;
        }
        if (attempt == 64) throw std::runtime_error("no perfect hash found for the asset paths");
    }
    packed.slots.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        packed.slots[slot_of[i]] = {paths[i], brotli(contents[i], files[i].second), contents[i].size()};
    }
    return packed;
}

std::string shell_asset_source(const PackedShellAssets& packed, std::string_view missing_reason) {
    std::string out =
        "// Generated by orvo_shell_asset_pack from the web interface's build folder; do not edit.\n"
        "#include \"app/shell_assets.h\"\n\nnamespace orvo::app {\nnamespace {\nusing namespace "
        "std::string_view_literals;\n";
    out += "constexpr ShellAssetEntry kEntries[] = {\n";
    for (const PackedShellFile& f : packed.slots) {
        out += "    {";
        core::append_cpp_literal(out, f.path);
        out += "sv,\n     ";
        core::append_cpp_literal(out, f.brotli);
        out += fmt::format("sv, {}}},\n", f.size);
    }
    if (packed.slots.empty()) out += "    {},\n";
    out += "};\nconstexpr ShellDisplacement kPairs[] = {";
    for (const ShellDisplacement& d : packed.displacements) out += fmt::format("{{{}, {}}}, ", d.d0, d.d1);
    if (packed.displacements.empty()) out += "{}";
    out += "};\nconstexpr std::string_view kScripts[] = {\n";
    for (const std::string& d : packed.script_digests) {
        out += "    ";
        core::append_cpp_literal(out, d);
        out += "sv,\n";
    }
    if (packed.script_digests.empty()) out += "    {},\n";
    out += "};\n";
    for (std::size_t i = 0; i < packed.page_digests.size(); ++i) {
        out += fmt::format("constexpr std::string_view kPage{}[] = {{", i);
        for (const std::string& d : packed.page_digests[i].second) {
            core::append_cpp_literal(out, d);
            out += "sv, ";
        }
        out += "};\n";
    }
    out += "const ShellPageDigests kPages[] = {\n";
    for (std::size_t i = 0; i < packed.page_digests.size(); ++i) {
        out += "    {";
        core::append_cpp_literal(out, packed.page_digests[i].first);
        out += fmt::format("sv, kPage{}}},\n", i);
    }
    if (packed.page_digests.empty()) out += "    {},\n";
    out += "};\n}  // namespace\n\nconst ShellAssetDescriptor& embedded_shell_assets() {\n";
    out += fmt::format(
        "    static const ShellAssetDescriptor d{{\n"
        "        std::span<const ShellAssetEntry>(kEntries, {}), {}ULL,\n"
        "        std::span<const ShellDisplacement>(kPairs, {}), std::span<const std::string_view>(kScripts, {}),\n"
        "        std::span<const ShellPageDigests>(kPages, {}), ",
        packed.slots.size(), packed.key, packed.displacements.size(), packed.script_digests.size(),
        packed.page_digests.size());
    core::append_cpp_literal(out, packed.slots.empty() ? missing_reason : std::string_view());
    out += "sv};\n    return d;\n}\n\n}  // namespace orvo::app\n";
    return out;
}

void view_packed_assets(const PackedShellAssets& packed, ShellAssetViews& out) {
    out.entries.clear();
    for (const PackedShellFile& f : packed.slots) out.entries.push_back({f.path, f.brotli, f.size});
    out.script_digests.assign(packed.script_digests.begin(), packed.script_digests.end());
    out.page_lists.clear();
    for (const auto& [page, digests] : packed.page_digests) out.page_lists.emplace_back(digests.begin(), digests.end());
    out.pages.clear();
    for (std::size_t i = 0; i < packed.page_digests.size(); ++i) {
        out.pages.push_back({packed.page_digests[i].first, out.page_lists[i]});
    }
    out.descriptor = ShellAssetDescriptor{out.entries,        packed.key, packed.displacements,
                                          out.script_digests, out.pages,  packed.slots.empty() ? "no files" : ""};
}

}  // namespace orvo::app
