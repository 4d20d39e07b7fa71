#include "apps/app_folder.h"

#include <fstream>

namespace orvo::server::apps::test_support {

namespace fs = std::filesystem;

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
