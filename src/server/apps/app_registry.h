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

#include "core/cancellation.h"
#include "qapp/apps/tool_runtime.h"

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

    // The lifecycle's parts (server/apps/app_lifecycle.h): the running
    // sidecar, held under its own mutex (empty until the start stores it,
    // taken out by the stop); its socket; the cancel that ends the app's
    // supervision; the names of the skills the app loaded.
    void put_process(qapp::ToolProcess process);  // drops one already there
    std::optional<qapp::ToolProcess> take_process();
    // Runs `fn` on the process while holding its mutex; false when there is none.
    template <class Fn>
    bool with_process(Fn&& fn) {
        std::lock_guard lock(process_mutex_);
        if (!process_) return false;
        fn(*process_);
        return true;
    }
    std::filesystem::path socket_path() const {
        std::shared_lock lock(mutex_);
        return socket_path_;
    }
    void set_socket_path(std::filesystem::path path) {
        std::unique_lock lock(mutex_);
        socket_path_ = std::move(path);
    }
    const core::CancellationToken& cancel() const { return cancel_; }
    std::vector<std::string> skill_names() const {
        std::shared_lock lock(mutex_);
        return skill_names_;
    }
    void set_skill_names(std::vector<std::string> names) {
        std::unique_lock lock(mutex_);
        skill_names_ = std::move(names);
    }

private:
    std::string id_;
    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    mutable std::shared_mutex mutex_;
    std::string token_;
    std::vector<std::string> permissions_;
    std::filesystem::path socket_path_;
    std::vector<std::string> skill_names_;
    core::CancellationToken cancel_;
    std::mutex process_mutex_;
    std::optional<qapp::ToolProcess> process_;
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
