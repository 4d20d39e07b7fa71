#pragma once
// A real migrated database file in a private temporary folder for the
// store benchmarks; removed with the fixture.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/log.h"
#include "db/store.h"

namespace orvo::bench {

class BenchStore {
public:
    BenchStore() {
        core::init_logging({.dir = {}, .filter = "warn", .console = true});
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir_ = tmpl;
        auto store = db::open_store((dir_ / "orvo.db").string());
        if (!store) {
            std::fprintf(stderr, "open_store: %s\n", store.error().to_string().c_str());
            std::abort();
        }
        store_ = *store;
    }
    ~BenchStore() {
        store_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    BenchStore(const BenchStore&) = delete;
    BenchStore& operator=(const BenchStore&) = delete;

    const db::Store& store() const { return *store_; }
    // The handle, for an application state over the store.
    const std::shared_ptr<db::Store>& handle() const { return store_; }

private:
    std::filesystem::path dir_;
    std::shared_ptr<db::Store> store_;
};

}  // namespace orvo::bench
