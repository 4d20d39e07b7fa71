#pragma once
// Each app's own small key-value store (table app_storage): values are the
// compact JSON text the app put, handed back as text; keys are exact text
// and list in byte order. Deleting a key removes it.
//
//   AppStorage storage(store);
//   storage.put("notes", "k1", R"("hi")");
//   auto value = storage.get("notes", "k1");   // "\"hi\""
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::server::apps {

class AppStorage {
public:
    explicit AppStorage(std::shared_ptr<db::Store> store) : store_(std::move(store)) {}

    types::Result<void> put(std::string_view app_id, std::string_view key, std::string_view value);
    types::Result<std::optional<std::string>> get(std::string_view app_id, std::string_view key) const;
    // (key, value) in ascending key order.
    types::Result<std::vector<std::pair<std::string, std::string>>> list(std::string_view app_id) const;
    // Removes the key; removing one that is not there succeeds.
    types::Result<void> remove(std::string_view app_id, std::string_view key);

private:
    std::shared_ptr<db::Store> store_;
};

}  // namespace orvo::server::apps
