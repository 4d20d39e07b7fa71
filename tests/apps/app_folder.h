#pragma once
// An app folder for the app tests: manifest.json, a private copy of the
// test sidecar as its binary, and optionally agent.json, in a temporary
// directory of its own.
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace orvo::server::apps::test_support {

struct AppFolder {
    orvo::test::TempDir root;
    std::filesystem::path dir = root / "app";
    std::filesystem::path data = root / "data";
    std::string id;

    explicit AppFolder(std::string app_id = "demo", const std::string& agent_json = "");
    std::filesystem::path socket_path() const { return dir / (id + ".sock"); }
    void flag(const std::string& name, const std::string& content = "") const;
};

}  // namespace orvo::server::apps::test_support
