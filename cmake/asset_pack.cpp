// orvo_asset_pack <web build folder> <output .cpp>
// Packs the web interface's build folder into the asset table source. A
// missing folder gives an empty table; the output is rewritten only when its
// text changes, and the same input always gives the same text.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <span>
#include <string>

#include "generated_file.h"
#include "server/http/assets.h"

namespace orvo::server {
// The packer itself carries no interface.
std::span<const AssetEntry> embedded_asset_table() { return {}; }
}  // namespace orvo::server

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvo_asset_pack <web build folder> <output .cpp>\n");
        return 2;
    }
    try {
        auto assets = orvo::server::pack_asset_folder(argv[1]);
        auto text = orvo::server::asset_table_source(assets);
        if (!write_generated_file(argv[2], text)) return 0;
        if (assets.empty()) std::fprintf(stderr, "orvo_asset_pack: no web build at %s; the program serves \"frontend not built\"\n", argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvo_asset_pack: %s\n", e.what());
        return 1;
    }
    return 0;
}
