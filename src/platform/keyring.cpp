#include "platform/keyring.h"

#include <filesystem>
#include <libsecret/secret.h>

#include "core/env.h"
#include "core/utf8.h"

namespace orvo::platform {

// ------------------------------------------------------------ memory store

class MemoryKeyringEntry final : public KeyringEntry {
public:
    MemoryKeyringEntry(MemoryKeyring& ring, std::string service, std::string account)
        : ring_(ring), key_(std::move(service), std::move(account)) {}

    std::expected<std::optional<std::string>, std::string> get_password() override {
        std::lock_guard lock(ring_.mu_);
        if (ring_.read_error_) return std::unexpected(*ring_.read_error_);
        auto it = ring_.items_.find(key_);
        if (it == ring_.items_.end()) return std::optional<std::string>();
        if (!core::is_valid_utf8(it->second)) return std::unexpected(std::string("password is not valid UTF-8"));
        return std::optional<std::string>(it->second);
    }

    std::expected<void, std::string> set_password(std::string_view password) override {
        std::lock_guard lock(ring_.mu_);
        if (ring_.write_error_) return std::unexpected(*ring_.write_error_);
        ring_.items_[key_] = std::string(password);
        ++ring_.writes_;
        return {};
    }

private:
    MemoryKeyring& ring_;
    std::pair<std::string, std::string> key_;
};

std::expected<std::unique_ptr<KeyringEntry>, std::string> MemoryKeyring::entry(std::string_view service,
                                                                               std::string_view account) {
    std::lock_guard lock(mu_);
    if (open_error_) return std::unexpected(*open_error_);
    return std::make_unique<MemoryKeyringEntry>(*this, std::string(service), std::string(account));
}

void MemoryKeyring::fail_open(std::optional<std::string> d) {
    std::lock_guard lock(mu_);
    open_error_ = std::move(d);
}
void MemoryKeyring::fail_read(std::optional<std::string> d) {
    std::lock_guard lock(mu_);
    read_error_ = std::move(d);
}
void MemoryKeyring::fail_write(std::optional<std::string> d) {
    std::lock_guard lock(mu_);
    write_error_ = std::move(d);
}

std::optional<std::string> MemoryKeyring::stored(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mu_);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void MemoryKeyring::put(std::string_view service, std::string_view account, std::string password) {
    std::lock_guard lock(mu_);
    items_[{std::string(service), std::string(account)}] = std::move(password);
}

int MemoryKeyring::writes() const {
    std::lock_guard lock(mu_);
    return writes_;
}

// ------------------------------------------------------------ Secret Service

namespace {

const SecretSchema* orvo_schema() {
    static const SecretSchema schema = {
        "dev.orvo.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

std::string take_error(GError* err) {
    std::string text = err && err->message ? err->message : "unknown Secret Service error";
    if (err) g_error_free(err);
    return text;
}

// Whether a session bus can be reached without starting one. GLib would
// otherwise launch a private bus (dbus-launch) that outlives us.
std::optional<std::string> session_bus_missing() {
    if (auto addr = core::env::get("DBUS_SESSION_BUS_ADDRESS"); addr && !addr->empty()) return std::nullopt;
    if (auto runtime = core::env::get("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        std::error_code ec;
        if (std::filesystem::is_socket(std::filesystem::path(*runtime) / "bus", ec)) return std::nullopt;
    }
    return std::string("no D-Bus session bus (the Secret Service is not available)");
}

class SecretServiceEntry final : public KeyringEntry {
public:
    SecretServiceEntry(std::string service, std::string account)
        : service_(std::move(service)), account_(std::move(account)) {}

    std::expected<std::optional<std::string>, std::string> get_password() override {
        GError* err = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(orvo_schema(), nullptr, &err, "service",
                                                                service_.c_str(), "account", account_.c_str(),
                                                                nullptr);
        if (err) return std::unexpected(take_error(err));
        if (!value) return std::optional<std::string>();
        gsize len = 0;
        const gchar* bytes = secret_value_get(value, &len);
        std::string text(bytes ? bytes : "", bytes ? len : 0);
        secret_value_unref(value);
        if (!core::is_valid_utf8(text)) return std::unexpected(std::string("password is not valid UTF-8"));
        return std::optional<std::string>(std::move(text));
    }

    std::expected<void, std::string> set_password(std::string_view password) override {
        GError* err = nullptr;
        std::string label = service_ + " " + account_;
        std::string pw(password);
        gboolean ok = secret_password_store_sync(orvo_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), pw.c_str(),
                                                 nullptr, &err, "service", service_.c_str(), "account",
                                                 account_.c_str(), nullptr);
        if (err || !ok) return std::unexpected(take_error(err));
        return {};
    }

private:
    std::string service_;
    std::string account_;
};

class SecretServiceKeyring final : public Keyring {
public:
    std::expected<std::unique_ptr<KeyringEntry>, std::string> entry(std::string_view service,
                                                                    std::string_view account) override {
        if (auto missing = session_bus_missing()) return std::unexpected(*missing);
        // Opening a session tells whether a Secret Service answers on the bus;
        // a bus without one is no store, not a failing one.
        GError* err = nullptr;
        SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
        if (err || !svc) return std::unexpected(take_error(err));
        g_object_unref(svc);
        return std::make_unique<SecretServiceEntry>(std::string(service), std::string(account));
    }
};

}  // namespace

std::shared_ptr<Keyring> secret_service_keyring() { return std::make_shared<SecretServiceKeyring>(); }

std::shared_ptr<Keyring> system_keyring() {
    static std::shared_ptr<Keyring> ring = secret_service_keyring();
    return ring;
}

}  // namespace orvo::platform
