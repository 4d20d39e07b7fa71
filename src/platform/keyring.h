#pragma once
// The system's secret store: one generic-password item per service and
// account.
//
// On Linux the store is the Secret Service (GNOME Keyring, KeePassXC, KWallet
// through its bridge) reached with libsecret over the session bus. Without a
// session bus there is no store: opening an entry fails, and callers keep
// their secret elsewhere.
//
//   auto entry = platform::system_keyring()->entry("orvo", "master-encryption-key");
//   if (!entry) log.warn("no keyring", {{"error", entry.error()}});
//   auto pw = (*entry)->get_password();    // text, none (no such item), or error
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform_error.h"

namespace orvo::platform {

// One item of a store. Every call goes to the store afresh.
class KeyringEntry {
public:
    virtual ~KeyringEntry() = default;
    // The password as UTF-8 text; none when no such item exists; an error
    // with the store's description otherwise (a password that is not UTF-8
    // counts as an error).
    virtual std::expected<std::optional<std::string>, Error> get_password() = 0;
    // Creates or replaces the item's password.
    virtual std::expected<void, Error> set_password(std::string_view password) = 0;
    // Creates or replaces the item's password under a label of its own (the
    // label is stored with the item and found by `Keyring::find_label`).
    virtual std::expected<void, Error> set_labelled_password(std::string_view password, std::string_view label) = 0;
    // Deletes the item: false when there was none.
    virtual std::expected<bool, Error> remove() = 0;
};

// What a search of the store shows of an item: never its password.
struct KeyringItem {
    std::string service;
    std::string account;
    std::string label;
    bool operator==(const KeyringItem&) const = default;
};

class Keyring {
public:
    virtual ~Keyring() = default;
    // A handle on the item; fails with a description when the store cannot
    // be reached.
    virtual std::expected<std::unique_ptr<KeyringEntry>, Error> entry(std::string_view service,
                                                                      std::string_view account) = 0;
    // The items of this program's schema whose label is `label`, by service
    // then account; fails with a description when the store cannot be
    // reached.
    virtual std::expected<std::vector<KeyringItem>, Error> find_label(std::string_view label) = 0;
};

// The Secret Service through libsecret. Entries open only when a session
// bus is there (DBUS_SESSION_BUS_ADDRESS, or the bus socket in
// XDG_RUNTIME_DIR); a bus is never started for it.
std::shared_ptr<Keyring> secret_service_keyring();

// `inner` with a time limit on every call: a call the store has not
// answered within `limit` (a prompt nobody answers, a service that never
// replies) fails with "the keyring did not answer within N ms" while it goes
// on in a thread of its own, and while such a call is still out, every new
// one fails at once with "the keyring has not answered an earlier call".
std::shared_ptr<Keyring> time_limited_keyring(std::shared_ptr<Keyring> inner, std::chrono::milliseconds limit);

// How long the system keyring is given for one call: long enough to answer
// an unlock prompt.
inline constexpr std::chrono::milliseconds kKeyringCallLimit{30'000};

// The store this platform has: the Secret Service, under kKeyringCallLimit.
std::shared_ptr<Keyring> system_keyring();

// A store held in memory, for tests and for runs that must not touch the
// user's keyring. Faults can be injected per operation.
class MemoryKeyring final : public Keyring {
public:
    std::expected<std::unique_ptr<KeyringEntry>, Error> entry(std::string_view service,
                                                              std::string_view account) override;
    std::expected<std::vector<KeyringItem>, Error> find_label(std::string_view label) override;

    // Set: the next calls fail with this description until cleared.
    void fail_open(std::optional<std::string> description);
    void fail_read(std::optional<std::string> description);
    void fail_write(std::optional<std::string> description);

    std::optional<std::string> stored(std::string_view service, std::string_view account) const;
    void put(std::string_view service, std::string_view account, std::string password);
    int writes() const;

private:
    friend class MemoryKeyringEntry;
    mutable std::mutex mu_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    std::map<std::pair<std::string, std::string>, std::string> labels_;
    std::optional<std::string> open_error_, read_error_, write_error_;
    int writes_ = 0;
};

}  // namespace orvo::platform
