#pragma once
// A database migrated once per test program, and copies of it for each test
// (the migrations themselves are tested on their own). Header-only: the test
// programs that use it link the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/store.h"
#include "support/temp_dir.h"

namespace orvo::test {

// The migrated database file, made on first use.
inline const std::filesystem::path& migrated_template_db() {
    static TempDir dir;
    static const std::filesystem::path path = [] {
        auto p = dir / "template.db";
        auto store = db::open_store(p.string());
        if (!store) ADD_FAILURE() << "open_store failed: " << store.error().to_string();
        return p;
    }();
    return path;
}

// Copies the migrated database (with its -wal and -shm files) to `to`.
inline void copy_migrated_db(const std::filesystem::path& to) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path from = migrated_template_db().string() + suffix;
        if (std::filesystem::exists(from)) std::filesystem::copy_file(from, to.string() + suffix);
    }
}

}  // namespace orvo::test
