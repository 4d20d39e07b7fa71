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
#include <vector>

#include <nlohmann/json.hpp>

#include "db/statement.h"
#include "db/store.h"
#include "router_test_util.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::server::test {

class StoreServerTest : public ::testing::Test {
protected:
    // Copies the migrated database into the test folder and opens it.
    void open_store_copy() {
        orvo::test::copy_migrated_db(dir_ / "orvo.db");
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
    // The ids of the chat's messages in the order they were stored.
    std::vector<std::string> message_ids(const std::string& chat_id) {
        std::vector<std::string> out;
        auto conn = db::get_conn(*store_);
        if (!conn) return out;
        auto rows = (*conn)->query_all("SELECT id FROM chat_messages WHERE chat_id = ?1 ORDER BY rowid", {chat_id},
                                       [](const db::Row& row) { return row.get_string(0); });
        return rows ? *rows : out;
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
