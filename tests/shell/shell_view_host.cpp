// Runs the window shell module with the program's own host against a
// server on the loopback port given, so that a test can serve the pages the
// main window shows. Usage: shell_view_host <port> <module path>
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "app/desktop_host.h"
#include "app/shell_module.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: shell_view_host <port> <module>\n");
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
    static orvo::app::DesktopHost host(port);
    std::string error;
    auto* shell = open(orvo::app::kShellModuleAbi, &host, &error);
    if (!shell) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 4;
    }
    shell->run(host.saved_state("main"));
}
