// Runs the window shell module with the program's own host against a
// server on the loopback port given, so that a test can serve the pages the
// main window shows. Usage: shell_view_host <port> <module path> [folder]
// (a folder given is the shell's packaged copy of the interface, packed as
// the build packs web/build). ORVO_TEST_PRODUCED_FILES names files (":"
// between them) to register as a tool call's files before the window opens;
// their ids go to the file ORVO_TEST_PRODUCED_IDS, one a line, in order.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/desktop_host.h"
#include "app/shell_assets.h"
#include "app/shell_module.h"
#include "tools/os/produced_files.h"

namespace {

bool register_produced_files() {
    const char* list = std::getenv("ORVO_TEST_PRODUCED_FILES");
    const char* ids = std::getenv("ORVO_TEST_PRODUCED_IDS");
    if (!list || !ids) return true;
    std::string text;
    std::string rest = list;
    for (std::size_t start = 0; start <= rest.size();) {
        auto end = rest.find(':', start);
        if (end == std::string::npos) end = rest.size();
        const std::filesystem::path path = rest.substr(start, end - start);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        text += orvo::tools::os::ProducedFiles::process().add({path, path.filename().string(), st.st_dev, st.st_ino}) +
                "\n";
        start = end + 1;
    }
    const std::string partial = std::string(ids) + ".part";
    std::ofstream out(partial);
    out << text;
    out.close();
    return out && std::rename(partial.c_str(), ids) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: shell_view_host <port> <module> [packaged interface folder]\n");
        return 2;
    }
    auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
    if (!register_produced_files()) {
        std::fprintf(stderr, "cannot register the produced files\n");
        return 5;
    }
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
