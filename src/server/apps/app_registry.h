#pragma once
// The apps that run now: one record per app (its agent id, folder, token
// and granted permissions), kept in a map the app API gate reads and the
// app lifecycle fills. A record is inserted only once its app has started
// and removed before it stops; while it is there the app counts as running
// for the app API.
//
//   auto runtime = std::make_shared<AppRuntime>(AppRuntime{.id = id, .dir = dir, .port = port});
//   registry.insert(runtime);                  // the replaced record, if any
//   if (auto app = registry.find(id)) check_token(app->token(), presented);
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::server::apps {

// The record of one running app. The lifecycle fills the token and the
// permissions when its sidecar has started; readers take copies.
class AppRuntime {
public:
    AppRuntime(std::string id, std::filesystem::path dir, std::uint16_t port)
        : id_(std::move(id)), dir_(std::move(dir)), port_(port) {}
    virtual ~AppRuntime() = default;

    const std::string& id() const { return id_; }
    const std::filesystem::path& dir() const { return dir_; }
    std::uint16_t port() const { return port_; }

    std::string token() const {
        std::shared_lock lock(mutex_);
        return token_;
    }
    std::vector<std::string> permissions() const {
        std::shared_lock lock(mutex_);
        return permissions_;
    }
    void set_credentials(std::string token, std::vector<std::string> permissions) {
        std::unique_lock lock(mutex_);
        token_ = std::move(token);
        permissions_ = std::move(permissions);
    }

private:
    std::string id_;
    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    mutable std::shared_mutex mutex_;
    std::string token_;
    std::vector<std::string> permissions_;
};

// The map of running apps, keyed by agent id. Its lock is held only for
// the map operation itself, never across a launch or a stop.
class AppRegistry {
public:
    // Inserts under the record's id; the record it replaces, if any.
    std::shared_ptr<AppRuntime> insert(std::shared_ptr<AppRuntime> runtime);
    // Removes the record of `id`; the removed record, if any.
    std::shared_ptr<AppRuntime> remove(std::string_view id);
    std::shared_ptr<AppRuntime> find(std::string_view id) const;
    std::vector<std::string> ids() const;

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, std::shared_ptr<AppRuntime>, std::less<>> apps_;
};

}  // namespace orvo::server::apps
