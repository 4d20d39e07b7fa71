// Runs the window shell module with the program's own host against a
// server on the loopback port given, so that a test can serve the pages the
// main window shows. Usage: shell_view_host <port> <module path> [folder]
// (a folder given is the shell's packaged copy of the interface, packed as
// the build packs web/build).
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "app/desktop_host.h"
#include "app/shell_assets.h"
#include "app/shell_module.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: shell_view_host <port> <module> [packaged interface folder]\n");
        return 2;
    }
    auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
    void* handle = ::dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    auto open =
        handle ? reinterpret_cast<orvo::app::ShellModuleOpen>(::dlsym(handle, orvo::app::kShellModuleEntry)) : nullptr;
    if (!open) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[2], ::dlerror());
        return 3;
    }
    static orvo::app::PackedShellAssets packed;
    static orvo::app::ShellAssetViews views;
    if (argc == 4) {
        packed = orvo::app::pack_shell_assets(argv[3]);
        orvo::app::view_packed_assets(packed, views);
    }
    static orvo::app::DesktopHost host =
        argc == 4 ? orvo::app::DesktopHost(port, views.descriptor) : orvo::app::DesktopHost(port);
    std::string error;
    auto* shell = open(orvo::app::kShellModuleAbi, &host, &error);
    if (!shell) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 4;
    }
    shell->run(host.saved_state("main"));
}
