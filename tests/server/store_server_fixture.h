#pragma once
// A real migrated SQLite file per test (copied from one migrated once per
// test program), the API routes over a real server on a loopback ephemeral
// port, request helpers under /api/v1 and raw SQL access for arranging and
// reading rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/statement.h"
#include "db/store.h"
#include "router_test_util.h"
#include "support/temp_dir.h"

namespace orvo::server::test {

// A database migrated once per test program; every test starts from a copy.
inline const std::filesystem::path& migrated_template_db() {
    static orvo::test::TempDir dir;
    static const std::filesystem::path path = [] {
        auto p = dir / "template.db";
        auto store = db::open_store(p.string());
        if (!store) ADD_FAILURE() << store.error().to_string();
        return p;
    }();
    return path;
}

class StoreServerTest : public ::testing::Test {
protected:
    // Copies the migrated database into the test folder and opens it.
    void open_store_copy() {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::path from = migrated_template_db().string() + suffix;
            if (std::filesystem::exists(from)) std::filesystem::copy_file(from, (dir_ / "orvo.db").string() + suffix);
        }
        auto opened = db::open_store((dir_ / "orvo.db").string());
        ASSERT_TRUE(opened) << opened.error().to_string();
        store_ = *opened;
    }

    void TearDown() override { server_.reset(); }

    // ---- requests ----

    RawResponse get(const std::string& path) const { return server_->request("GET", "/api/v1" + path); }
    RawResponse del(const std::string& path) const { return server_->request("DELETE", "/api/v1" + path); }
    RawResponse send(const std::string& method, const std::string& path, const std::string& body) const {
        return server_->request(method, "/api/v1" + path, "Content-Type: application/json\r\n", body);
    }
    RawResponse post(const std::string& path, const std::string& body) const { return send("POST", path, body); }
    RawResponse put(const std::string& path, const std::string& body) const { return send("PUT", path, body); }

    // The body of a 200 answer as JSON.
    static nlohmann::json ok_json(const RawResponse& res) {
        EXPECT_EQ(res.status, 200) << res.body;
        return body_json(res);
    }
    static nlohmann::json body_json(const RawResponse& res) {
        auto j = nlohmann::json::parse(res.body, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << res.body;
        return j;
    }

    // ---- rows ----

    void sql(std::string_view text, std::initializer_list<db::Param> params = {}) {
        auto conn = db::get_conn(*store_);
        ASSERT_TRUE(conn) << conn.error().to_string();
        auto r = (*conn)->execute(text, params);
        ASSERT_TRUE(r) << text << ": " << r.error().message;
    }
    std::int64_t count(std::string_view text, std::initializer_list<db::Param> params = {}) {
        auto conn = db::get_conn(*store_);
        if (!conn) return -1;
        auto r = (*conn)->query_one(text, params, [](const db::Row& row) { return row.get_i64(0); });
        return r ? *r : -1;
    }
    std::optional<std::int64_t> opt_int(std::string_view text, std::initializer_list<db::Param> params = {}) {
        auto conn = db::get_conn(*store_);
        if (!conn) return std::nullopt;
        auto r = (*conn)->query_opt(text, params, [](const db::Row& row) { return row.get_opt_i64(0); });
        if (!r || !*r) return std::nullopt;
        return **r;
    }
    std::optional<std::string> opt_text(std::string_view text, std::initializer_list<db::Param> params = {}) {
        auto conn = db::get_conn(*store_);
        if (!conn) return std::nullopt;
        auto r = (*conn)->query_opt(text, params, [](const db::Row& row) { return row.get_opt_string(0); });
        if (!r || !*r) return std::nullopt;
        return **r;
    }

    orvo::test::TempDir dir_;
    std::shared_ptr<db::Store> store_;
    std::unique_ptr<RouterServer> server_;
};

}  // namespace orvo::server::test
