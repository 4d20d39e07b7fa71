#pragma once
// A database migrated once per test program, and copies of it for each test
// (the migrations themselves are tested on their own). Header-only: the test
// programs that use it link the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/store.h"
#include "support/temp_dir.h"

namespace orvo::test {

// The migrated database's bytes, made on first use in a folder that is
// removed again at once: the test programs end without running the
// destructors of static objects, so a folder kept for the program's life
// would stay behind after every run (one per test process).
inline const std::string& migrated_template_bytes() {
    static const std::string bytes = [] {
        TempDir dir;
        const auto p = dir / "template.db";
        {
            auto store = db::open_store(p.string());
            if (!store) {
                ADD_FAILURE() << "open_store failed: " << store.error().to_string();
                return std::string{};
            }
        }  // the last connection closed folds the write-ahead log into the file
        if (std::filesystem::exists(p.string() + "-wal")) ADD_FAILURE() << "the template kept its write-ahead log";
        return read_file(p);
    }();
    return bytes;
}

// Writes a copy of the migrated database to `to`.
inline void copy_migrated_db(const std::filesystem::path& to) {
    const auto& bytes = migrated_template_bytes();
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) ADD_FAILURE() << "could not write " << to;
}

}  // namespace orvo::test
