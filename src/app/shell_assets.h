#pragma once
// The window shell's own packaged copy of the web interface: every file of
// the interface's build folder, Brotli-compressed, found through a perfect
// hash of its path (displacement pairs), with the content-security digest
// ("'sha256-…'") of each script file and of each page's inline scripts.
//
// The build packs web/build with orvo_shell_asset_pack into a generated
// source that defines embedded_shell_assets(); a build without the folder
// gets an empty table, and the shell then says it has no packaged copy.
//
//   ShellAssetTable table(embedded_shell_assets());
//   table.setup();
//   if (auto bytes = table.find("/index.html")) ...
//   for (const ShellAssetEntry& e : table.entries()) ... e.path, e.brotli
//   auto policy_sources = table.digests_for("/index.html");
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_module.h"

namespace orvo::app {

// One slot of the table.
struct ShellAssetEntry {
    std::string_view path;    // absolute: "/index.html", "/_app/immutable/…"
    std::string_view brotli;  // the stored bytes
    std::uint64_t size = 0;   // their decompressed length
};

struct ShellDisplacement {
    std::uint32_t d0 = 0;
    std::uint32_t d1 = 0;
};

// A page's own digests (its inline scripts).
struct ShellPageDigests {
    std::string_view page;
    std::span<const std::string_view> digests;
};

// What the generated source holds: fixed program data the table refers to.
struct ShellAssetDescriptor {
    std::span<const ShellAssetEntry> entries;  // in slot order
    std::uint64_t key = 0;                     // the hashing key
    std::span<const ShellDisplacement> displacements;
    std::span<const std::string_view> script_digests;  // one per script file, by path
    std::span<const ShellPageDigests> page_digests;    // sorted by page
    // Why the table is empty ("" when it is not).
    std::string_view missing_reason;
};

// The table compiled into this program (defined by the generated source).
const ShellAssetDescriptor& embedded_shell_assets();

class ShellAssetTable {
public:
    // The descriptor is copied (spans and views); the data it refers to
    // must outlive the table.
    explicit ShellAssetTable(const ShellAssetDescriptor& descriptor) : d_(descriptor) {}

    // Nothing to prepare: the data is fixed and decompressed on lookup.
    void setup() const {}
    // The file's decompressed bytes; nothing when the path is not in the
    // table (exact match, no decoding) or its data does not decompress.
    std::optional<std::string> find(std::string_view path) const;
    // Every slot in table order, its bytes still compressed.
    std::span<const ShellAssetEntry> entries() const { return d_.entries; }
    // The script digests in stored order, then the page's own.
    std::vector<std::string_view> digests_for(std::string_view page) const;

    bool empty() const { return d_.entries.empty(); }
    std::string_view missing_reason() const { return d_.missing_reason; }

private:
    ShellAssetDescriptor d_;
};

// The answer to a request for the shell's packaged interface, e.g.
// "orvo://interface/_app/immutable/x.js": the file with its content type, a
// page (and any extension-less path, the interface's own routes, which get
// "/index.html") with the Content-Security-Policy that admits only the
// table's scripts; 502 for the local server's own paths (/api/, /health,
// /ws, /files/, /apps/, /t/), since the copy is shown when that server did
// not answer; 404 for anything else.
AppSchemeAnswer shell_asset_answer(const ShellAssetTable& table, std::string_view uri);

// Build side ---------------------------------------------------------------

struct PackedShellFile {
    std::string path;
    std::string brotli;
    std::uint64_t size = 0;
};

struct PackedShellAssets {
    std::uint64_t key = 0;
    std::vector<PackedShellFile> slots;  // in slot order
    std::vector<ShellDisplacement> displacements;
    std::vector<std::string> script_digests;
    std::vector<std::pair<std::string, std::vector<std::string>>> page_digests;  // sorted by page
};

// Every regular file below `root`; an empty table when it is missing.
// Throws std::runtime_error when a file cannot be read or compressed.
PackedShellAssets pack_shell_assets(const std::filesystem::path& root);
// The C++ source defining embedded_shell_assets() over `packed`;
// `missing_reason` is what an empty table says.
std::string shell_asset_source(const PackedShellAssets& packed, std::string_view missing_reason);

// "'sha256-" + Base64 of the content's SHA-256 + "'".
std::string csp_digest(std::string_view content);
// The text inside each <script> element without a src attribute.
std::vector<std::string_view> inline_scripts(std::string_view html);

// Views over packed data (for a table built at run time): `out.descriptor`
// is valid while `packed` and `out` live and neither changes.
struct ShellAssetViews {
    std::vector<ShellAssetEntry> entries;
    std::vector<std::string_view> script_digests;
    std::vector<std::vector<std::string_view>> page_lists;
    std::vector<ShellPageDigests> pages;
    ShellAssetDescriptor descriptor;
};
void view_packed_assets(const PackedShellAssets& packed, ShellAssetViews& out);

}  // namespace orvo::app
