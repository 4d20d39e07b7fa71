#pragma once
// What the agent worker tests start from: a real migrated SQLite file with
// agent "a1" of the given name, an empty plugin store over the temporary
// folder's "user" and "installed", and plain SQL on the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "db/statement.h"
#include "db/store.h"
#include "qapp/plugins/plugin_store.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::agent::test_worker {

class WorkerStoreTest : public ::testing::Test {
protected:
    explicit WorkerStoreTest(std::string agent_name) : agent_name_(std::move(agent_name)) {}

    void SetUp() override {
        test::copy_migrated_db(tmp / "orvo.db");
        auto s = db::open_store((tmp / "orvo.db").string());
        ASSERT_TRUE(s) << s.error().to_string();
        store = *s;
        sql("INSERT INTO agents (id, name, description, agent_md, frontmatter, is_enabled) "
            "VALUES ('a1', ?1, '', '', '{}', 1)",
            {agent_name_});
        std::filesystem::create_directories(tmp / "installed");
        plugins = std::make_shared<qapp::PluginStore>(tmp / "user", tmp / "installed", tmp / "data");
    }

    void sql(std::string_view text, std::initializer_list<db::Param> params = {}) {
        auto conn = db::get_conn(*store);
        ASSERT_TRUE(conn) << conn.error().to_string();
        auto r = (*conn)->execute(text, params);
        ASSERT_TRUE(r) << text << ": " << r.error().message;
    }

    test::TempDir tmp;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<qapp::PluginStore> plugins;

private:
    std::string agent_name_;
};

}  // namespace orvo::agent::test_worker
