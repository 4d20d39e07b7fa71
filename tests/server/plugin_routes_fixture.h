/*
 * Splits its setup in two: SetUp makes the folders, the plugin store and the hook registry, and
 * start() registers the routes and begins to serve. A test calls start() itself, so it can first
 * write plugins, change a manifest or set environment variables. The routes get the same store and
 * hook registry objects that the test holds, so a test can check their state directly as well as
 * through HTTP.
 */
#pragma once
// The plugin routes over a real server on a real migrated database, with a
// plugin store over a private data directory (user and installed plugin
// folders), its hook registry, and helpers to write plugins and read the
// stored settings.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "agent/sessions/session_manager.h"
#include "agent/sessions/session_store.h"
#include "handler_store_fixture.h"
#include "qapp/hooks/hook_registry.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugin_store.h"
#include "secrets/credential.h"
#include "server/plugins/plugins_handlers.h"
#include "support/demo_plugin.h"

namespace orvo::server::test {

class PluginRoutesTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the lines below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        encryptor_.init(secrets::key_from_secret("plugin routes test"));
        std::filesystem::create_directories(user_dir());
        std::filesystem::create_directories(installed_dir());
        plugins_ = std::make_shared<qapp::PluginStore>(user_dir(), installed_dir(), home_);
        hooks_ = std::make_shared<qapp::HookRegistry>();
    }

    // The session manager needs the database of the base fixture, and the routes have to be
    // registered before serve().
    void start() {
        sessions_ = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(store_));
        // The encryptor is passed by address, so it has to stay alive while requests are handled.
        register_plugins_handlers({plugins_, store_, &encryptor_, nullptr, hooks_, nullptr, nullptr, sessions_},
                                  parts_.api);
        serve();
    }

    std::filesystem::path user_dir() const { return home_ / "user" / "plugins"; }
    std::filesystem::path installed_dir() const { return home_ / "orvo" / "plugins"; }

    // A flat plugin with only the members a manifest needs, and `extra`.
    void write_plugin(const std::filesystem::path& root, const std::string& slug, const std::string& version,
                      const std::string& extra = "") {
        // The slug, version and `extra` go into the JSON unescaped. `extra` lands after the closed
        // "platforms" member, so it has to begin with a comma, as in ,"auth":{}.
        const std::filesystem::path folder = root / slug;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "plugin.json")
            << R"({"id":")" << slug << R"(","slug":")" << slug << R"(","name":"Plugin )" << slug
            << R"(","version":")" << version << R"(","platforms":{")" << qapp::current_platform_key()
            << R"(":{"binaryName":"run","sha256":"","signature":"","size":0,"downloadUrl":""}})" << extra << "}";
        std::ofstream(folder / "run") << "#!/bin/sh\n";
        std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    }

    // Gives a JSON null when the slug is not in the list.
    nlohmann::json listed(const std::string& slug) {
        const nlohmann::json list = ok_json(get("/plugins"));
        for (const auto& p : list["plugins"])
            if (p["slug"] == slug) return p;
        return nullptr;
    }

    // Returns the column text as stored, without decrypting it. A failed query and an absent row
    // both give "(none)".
    std::string stored(const std::string& key) {
        auto conn = db::get_conn(*store_);
        auto v = (*conn)->query_opt("SELECT setting_value FROM plugin_settings WHERE setting_key = ?1", {key},
                                    [](const db::Row& r) { return r.get_string(0); });
        return v && *v ? **v : "(none)";
    }

    secrets::CredentialEncryptor encryptor_;
    std::shared_ptr<qapp::PluginStore> plugins_;
    std::shared_ptr<qapp::HookRegistry> hooks_;
    std::shared_ptr<agent::SessionManager> sessions_;
};

}  // namespace orvo::server::test
