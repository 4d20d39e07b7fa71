#include "platform/keyring.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>
#include <tuple>
#include <libsecret/secret.h>

#include "core/utf8.h"
#include "platform/session_bus.h"

namespace orvo::platform {

// ------------------------------------------------------------ memory store

class MemoryKeyringEntry final : public KeyringEntry {
public:
    MemoryKeyringEntry(MemoryKeyring& ring, std::string service, std::string account)
        : ring_(ring), key_(std::move(service), std::move(account)) {}

    std::expected<std::optional<std::string>, Error> get_password() override {
        std::lock_guard lock(ring_.mu_);
        if (ring_.read_error_) return std::unexpected(*ring_.read_error_);
        auto it = ring_.items_.find(key_);
        if (it == ring_.items_.end()) return std::optional<std::string>();
        if (!core::is_valid_utf8(it->second)) return std::unexpected(std::string("password is not valid UTF-8"));
        return std::optional<std::string>(it->second);
    }

    std::expected<void, Error> set_password(std::string_view password) override {
        return set_labelled_password(password, key_.first + " " + key_.second);
    }

    std::expected<void, Error> set_labelled_password(std::string_view password, std::string_view label) override {
        std::lock_guard lock(ring_.mu_);
        if (ring_.write_error_) return std::unexpected(*ring_.write_error_);
        ring_.items_[key_] = std::string(password);
        ring_.labels_[key_] = std::string(label);
        ++ring_.writes_;
        return {};
    }

    std::expected<bool, Error> remove() override {
        std::lock_guard lock(ring_.mu_);
        if (ring_.write_error_) return std::unexpected(*ring_.write_error_);
        ring_.labels_.erase(key_);
        return ring_.items_.erase(key_) > 0;
    }

private:
    MemoryKeyring& ring_;
    std::pair<std::string, std::string> key_;
};

std::expected<std::unique_ptr<KeyringEntry>, Error> MemoryKeyring::entry(std::string_view service,
                                                                         std::string_view account) {
    std::lock_guard lock(mu_);
    if (open_error_) return std::unexpected(*open_error_);
    return std::make_unique<MemoryKeyringEntry>(*this, std::string(service), std::string(account));
}

std::expected<std::vector<KeyringItem>, Error> MemoryKeyring::find_label(std::string_view label) {
    std::lock_guard lock(mu_);
    if (open_error_) return std::unexpected(*open_error_);
    if (read_error_) return std::unexpected(*read_error_);
    std::vector<KeyringItem> found;
    for (const auto& [key, item_label] : labels_) {
        if (item_label == label && items_.contains(key)) found.push_back({key.first, key.second, item_label});
    }
    return found;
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
    std::pair<std::string, std::string> key(service, account);
    labels_[key] = key.first + " " + key.second;
    items_[std::move(key)] = std::move(password);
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
            // Set on items stored under a label of their own; older items
            // have only the two above and are still found by them.
            {"label", SECRET_SCHEMA_ATTRIBUTE_STRING},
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

// The store needs a session bus that is already there.
std::optional<std::string> no_store() {
    if (auto missing = platform::session_bus_missing()) return *missing + " (the Secret Service is not available)";
    return std::nullopt;
}

class SecretServiceEntry final : public KeyringEntry {
public:
    SecretServiceEntry(std::string service, std::string account)
        : service_(std::move(service)), account_(std::move(account)) {}

    std::expected<std::optional<std::string>, Error> get_password() override {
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

    std::expected<void, Error> set_password(std::string_view password) override {
        GError* err = nullptr;
        std::string label = service_ + " " + account_;
        std::string pw(password);
        gboolean ok = secret_password_store_sync(orvo_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), pw.c_str(),
                                                 nullptr, &err, "service", service_.c_str(), "account",
                                                 account_.c_str(), nullptr);
        if (err || !ok) return std::unexpected(take_error(err));
        return {};
    }

    std::expected<void, Error> set_labelled_password(std::string_view password, std::string_view label) override {
        GError* err = nullptr;
        std::string pw(password);
        std::string text(label);
        gboolean ok = secret_password_store_sync(orvo_schema(), SECRET_COLLECTION_DEFAULT, text.c_str(), pw.c_str(),
                                                 nullptr, &err, "service", service_.c_str(), "account",
                                                 account_.c_str(), "label", text.c_str(), nullptr);
        if (err || !ok) return std::unexpected(take_error(err));
        // Storing replaced only an item of the very same attributes: one of
        // this service and account under another label (or none) goes now,
        // after the new one is safely stored.
        return remove_other_labels(text);
    }

    std::expected<void, Error> remove_other_labels(const std::string& label) {
        GError* err = nullptr;
        SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
        if (err || !svc) return std::unexpected(take_error(err));
        GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(query, const_cast<char*>("service"), service_.data());
        g_hash_table_insert(query, const_cast<char*>("account"), account_.data());
        GList* items = secret_service_search_sync(svc, orvo_schema(), query, SECRET_SEARCH_ALL, nullptr, &err);
        g_hash_table_unref(query);
        std::string failure;
        if (err) failure = take_error(err);
        for (GList* l = items; l && failure.empty(); l = l->next) {
            SecretItem* item = SECRET_ITEM(l->data);
            GHashTable* attrs = secret_item_get_attributes(item);
            auto* v = static_cast<const char*>(g_hash_table_lookup(attrs, "label"));
            const bool other = !v || label != v;
            g_hash_table_unref(attrs);
            if (other && !secret_item_delete_sync(item, nullptr, &err)) failure = take_error(err);
        }
        g_list_free_full(items, g_object_unref);
        g_object_unref(svc);
        if (!failure.empty()) return std::unexpected(failure);
        return {};
    }

    std::expected<bool, Error> remove() override {
        GError* err = nullptr;
        gboolean removed = secret_password_clear_sync(orvo_schema(), nullptr, &err, "service", service_.c_str(),
                                                      "account", account_.c_str(), nullptr);
        if (err) return std::unexpected(take_error(err));
        return removed != FALSE;
    }

private:
    std::string service_;
    std::string account_;
};

class SecretServiceKeyring final : public Keyring {
public:
    std::expected<std::unique_ptr<KeyringEntry>, Error> entry(std::string_view service,
                                                              std::string_view account) override {
        if (auto missing = no_store()) return std::unexpected(Error::unavailable(*missing));
        // Opening a session tells whether a Secret Service answers on the bus;
        // a bus without one is no store, not a failing one.
        GError* err = nullptr;
        SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
        if (err || !svc) return std::unexpected(take_error(err));
        g_object_unref(svc);
        return std::make_unique<SecretServiceEntry>(std::string(service), std::string(account));
    }

    std::expected<std::vector<KeyringItem>, Error> find_label(std::string_view label) override {
        if (auto missing = no_store()) return std::unexpected(Error::unavailable(*missing));
        GError* err = nullptr;
        SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
        if (err || !svc) return std::unexpected(take_error(err));
        const std::string text(label);
        GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(query, const_cast<char*>("label"), const_cast<char*>(text.c_str()));
        GList* items = secret_service_search_sync(svc, orvo_schema(), query, SECRET_SEARCH_ALL, nullptr, &err);
        g_hash_table_unref(query);
        g_object_unref(svc);
        if (err) return std::unexpected(take_error(err));
        std::vector<KeyringItem> found;
        for (GList* l = items; l; l = l->next) {
            GHashTable* attrs = secret_item_get_attributes(SECRET_ITEM(l->data));
            auto attr = [&](const char* name) {
                auto* v = static_cast<const char*>(g_hash_table_lookup(attrs, name));
                return std::string(v ? v : "");
            };
            found.push_back({attr("service"), attr("account"), attr("label")});
            g_hash_table_unref(attrs);
        }
        g_list_free_full(items, g_object_unref);
        std::sort(found.begin(), found.end(), [](const KeyringItem& a, const KeyringItem& b) {
            return std::tie(a.service, a.account) < std::tie(b.service, b.account);
        });
        return found;
    }
};

}  // namespace

std::shared_ptr<Keyring> secret_service_keyring() { return std::make_shared<SecretServiceKeyring>(); }

// ------------------------------------------------------------ time limit

namespace {

// The calls of one time-limited store that have outlived their limit.
struct Overdue {
    std::atomic<int> calls{0};
};

// Runs `call` in a thread of its own and gives its result, or the time-out
// error once `limit` has passed. The thread keeps what it needs alive, so a
// call that answers late lands nowhere.
template <typename T>
std::expected<T, Error> within(const std::shared_ptr<Overdue>& overdue, std::chrono::milliseconds limit,
                               std::function<std::expected<T, Error>()> call) {
    if (overdue->calls.load() > 0)
        return std::unexpected(Error::timed_out("the keyring has not answered an earlier call"));
    struct Slot {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<std::expected<T, Error>> result;
        bool abandoned = false;
    };
    auto slot = std::make_shared<Slot>();
    std::thread([slot, overdue, call = std::move(call)] {
        auto result = call();
        std::lock_guard lk(slot->mu);
        if (slot->abandoned) overdue->calls.fetch_sub(1);
        slot->result.emplace(std::move(result));
        slot->cv.notify_all();
    }).detach();
    std::unique_lock lk(slot->mu);
    if (!slot->cv.wait_for(lk, limit, [&] { return slot->result.has_value(); })) {
        slot->abandoned = true;
        overdue->calls.fetch_add(1);
        return std::unexpected(
            Error::timed_out("the keyring did not answer within " + std::to_string(limit.count()) + " ms"));
    }
    return std::move(*slot->result);
}

class TimeLimitedEntry final : public KeyringEntry {
public:
    TimeLimitedEntry(std::shared_ptr<KeyringEntry> inner, std::shared_ptr<Overdue> overdue,
                     std::chrono::milliseconds limit)
        : inner_(std::move(inner)), overdue_(std::move(overdue)), limit_(limit) {}

    std::expected<std::optional<std::string>, Error> get_password() override {
        return within<std::optional<std::string>>(overdue_, limit_, [e = inner_] { return e->get_password(); });
    }
    std::expected<void, Error> set_password(std::string_view password) override {
        auto r =
            within<bool>(overdue_, limit_, [e = inner_, pw = std::string(password)]() -> std::expected<bool, Error> {
                auto done = e->set_password(pw);
                if (!done) return std::unexpected(done.error());
                return true;
            });
        if (!r) return std::unexpected(r.error());
        return {};
    }
    std::expected<void, Error> set_labelled_password(std::string_view password, std::string_view label) override {
        auto r = within<bool>(
            overdue_, limit_,
            [e = inner_, pw = std::string(password), l = std::string(label)]() -> std::expected<bool, Error> {
                auto done = e->set_labelled_password(pw, l);
                if (!done) return std::unexpected(done.error());
                return true;
            });
        if (!r) return std::unexpected(r.error());
        return {};
    }
    std::expected<bool, Error> remove() override {
        return within<bool>(overdue_, limit_, [e = inner_] { return e->remove(); });
    }

private:
    std::shared_ptr<KeyringEntry> inner_;
    std::shared_ptr<Overdue> overdue_;
    std::chrono::milliseconds limit_;
};

class TimeLimitedKeyring final : public Keyring {
public:
    TimeLimitedKeyring(std::shared_ptr<Keyring> inner, std::chrono::milliseconds limit)
        : inner_(std::move(inner)), limit_(limit) {}

    std::expected<std::unique_ptr<KeyringEntry>, Error> entry(std::string_view service,
                                                              std::string_view account) override {
        auto opened = within<std::shared_ptr<KeyringEntry>>(
            overdue_, limit_,
            [ring = inner_, s = std::string(service),
             a = std::string(account)]() -> std::expected<std::shared_ptr<KeyringEntry>, Error> {
                auto e = ring->entry(s, a);
                if (!e) return std::unexpected(e.error());
                return std::shared_ptr<KeyringEntry>(std::move(*e));
            });
        if (!opened) return std::unexpected(opened.error());
        return std::make_unique<TimeLimitedEntry>(std::move(*opened), overdue_, limit_);
    }

    std::expected<std::vector<KeyringItem>, Error> find_label(std::string_view label) override {
        return within<std::vector<KeyringItem>>(overdue_, limit_,
                                                [ring = inner_, l = std::string(label)] { return ring->find_label(l); });
    }

private:
    std::shared_ptr<Keyring> inner_;
    std::chrono::milliseconds limit_;
    std::shared_ptr<Overdue> overdue_ = std::make_shared<Overdue>();
};

}  // namespace

std::shared_ptr<Keyring> time_limited_keyring(std::shared_ptr<Keyring> inner, std::chrono::milliseconds limit) {
    return std::make_shared<TimeLimitedKeyring>(std::move(inner), limit);
}

std::shared_ptr<Keyring> system_keyring() {
    static std::shared_ptr<Keyring> ring = time_limited_keyring(secret_service_keyring(), kKeyringCallLimit);
    return ring;
}

}  // namespace orvo::platform
