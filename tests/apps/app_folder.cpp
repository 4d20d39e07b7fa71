#include "apps/app_folder.h"

#include <fstream>

#include "server/apps/sidecar_channel.h"

namespace orvo::server::apps::test_support {

namespace fs = std::filesystem;

namespace {
// The channel's gRPC module from the build folder: the tests do not run
// beside it as the program does.
[[maybe_unused]] const bool module_named = (use_sidecar_module(ORVO_SIDECAR_MODULE), true);
}  // namespace

AppFolder::AppFolder(std::string app_id, const std::string& agent_json) : id(std::move(app_id)) {
    fs::create_directories(dir / "ui");
    root.write("app/manifest.json", R"({"id":")" + id + R"(","name":"Demo App","version":"1.0.0","type":"app",)"
                                        R"("permissions":["network:localhost"]})");
    root.write("app/ui/index.html", "<html><body>demo</body></html>");
    if (!agent_json.empty()) root.write("app/agent.json", agent_json);
    fs::copy_file(ORVO_TEST_SIDECAR, dir / "binary");
    fs::permissions(dir / "binary", fs::perms::owner_all);
}

void AppFolder::flag(const std::string& name, const std::string& content) const {
    std::ofstream(dir / name) << content;
}

}  // namespace orvo::server::apps::test_support
