// orvo_shell_asset_pack <web build folder> <output .cpp>
// Packs the web interface's build folder into the window shell's asset
// table source (app/shell_assets.h). A missing folder gives an empty table
// that says why; the output is rewritten only when its text changes.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "app/shell_assets.h"
#include "generated_file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvo_shell_asset_pack <web build folder> <output .cpp>\n");
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        const auto packed = orvo::app::pack_shell_assets(folder);
        const std::string reason =
            "the program was built without the web interface's build (web/build); run `npm ci && npm run build` "
            "in web/ (./dev.sh build does so) and build again";
        const std::string text = orvo::app::shell_asset_source(packed, reason);
        if (!write_generated_file(argv[2], text)) return 0;
        if (packed.slots.empty()) {
            std::fprintf(stderr, "orvo_shell_asset_pack: no web build at %s; the window shell has no packaged copy\n",
                         argv[1]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvo_shell_asset_pack: %s\n", e.what());
        return 1;
    }
    return 0;
}
