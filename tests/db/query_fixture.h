#pragma once
// A migrated database in a temporary folder for the query tests, with the
// full-text indexes checked as start-up does, and raw SQL access for
// arranging rows the operations cannot (fixed times, damaged values).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "db/fts_index.h"
#include "db_test_util.h"
#include "support/migrated_db.h"
#include "types/error.h"

namespace orvo::db::test {

// The value of a result that is expected to succeed; a failure fails the
// test and gives a default value.
template <class T>
T must(types::Result<T> r) {
    if (!r) {
        ADD_FAILURE() << r.error().to_string();
        return T{};
    }
    return std::move(*r);
}

inline void must(types::Result<void> r) {
    if (!r) ADD_FAILURE() << r.error().to_string();
}

class QueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts from a copy of a database migrated once.
        orvo::test::copy_migrated_db(path());
        store_ = must_open(path());
        ASSERT_NE(store_, nullptr);
        if (check_indexes_on_open()) {
            auto r = check_fts_health(*store_);
            ASSERT_TRUE(r) << r.error().to_string();
        }
    }

    virtual bool check_indexes_on_open() const { return true; }

    std::string path() const { return (dir_ / "orvo.db").string(); }
    const Store& store() const { return *store_; }

    // Runs one statement on a pooled connection; fails the test on error.
    void sql(std::string_view text, std::initializer_list<Param> params = {}) {
        auto conn = get_conn(*store_);
        ASSERT_TRUE(conn) << conn.error().to_string();
        auto r = (*conn)->execute(text, params);
        ASSERT_TRUE(r) << text << ": " << r.error().message;
    }
    void script(std::string_view text) {
        auto conn = get_conn(*store_);
        ASSERT_TRUE(conn) << conn.error().to_string();
        auto r = (*conn)->exec_batch(text);
        ASSERT_TRUE(r) << text << ": " << r.error().message;
    }
    std::int64_t count(std::string_view text, std::initializer_list<Param> params = {}) {
        auto conn = get_conn(*store_);
        if (!conn) return -1;
        return scalar_i64(**conn, text, params);
    }
    std::string text(std::string_view query, std::initializer_list<Param> params = {}) {
        auto conn = get_conn(*store_);
        if (!conn) return {};
        return scalar_text(**conn, query, params);
    }
    std::vector<std::string> texts(std::string_view query, std::initializer_list<Param> params = {}) {
        auto conn = get_conn(*store_);
        if (!conn) return {};
        return column_texts(**conn, query, params);
    }

    orvo::test::TempDir dir_;
    std::shared_ptr<Store> store_;
};

}  // namespace orvo::db::test
