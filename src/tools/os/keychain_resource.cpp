/*
 * Turns one keychain call, given as JSON, into an operation on a keyring and words the outcome as
 * a tool result. The action is resolved first, then the parameters it needs, then the master-key
 * refusal; a keyring entry is opened just after these, so a bad call never touches the keyring.
 * Find takes its own path by label and leaves the master key out of its list instead of refusing.
 * The masking helper stands apart and works on the raw input alone.
 */
#include "tools/os/keychain_resource.h"

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/master_key.h"
#include "platform/keyring.h"
#include "tools/error_hints.h"

namespace orvo::tools::os {

using nlohmann::json;

namespace {

constexpr std::string_view kMask = "********";

// A member counts only as a text of at least one character.
std::string member(const json& input, const char* name) {
    // An input that is no object, a missing name and a value that is no text all give the same
    // empty string, so callers test for empty alone.
    if (!input.is_object()) return {};
    auto it = input.find(name);
    if (it == input.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é1" is three bytes and
    // gives 2.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

bool is_master_key(std::string_view service, std::string_view account) {
    return service == auth::kKeyringService && account == auth::kKeyringAccount;
}

ToolResult not_available(std::string_view why) {
    return tool_result_error(fmt::format(
        "os(resource: \"keychain\") is not available on this platform: {}. Do not retry — tell the user.", why));
}

ToolResult refused_master_key() {
    return tool_result_error(
        "The keyring item of service orvo, account master-encryption-key holds this program's master key: the "
        "keychain resource never reads, changes or deletes it.");
}

ToolResult no_item(std::string_view service, std::string_view account) {
    return tool_result_error(fmt::format("No keyring item for service '{}', account '{}'.", service, account));
}

ToolResult store_error(std::string_view what) { return tool_result_error(fmt::format("Secret Service error: {}", what)); }

// What a missing-parameter error shows. run_keychain_action also compares the addresses of these
// constants to tell the actions apart.
struct Action {
    std::string_view name;
    std::string_view example;
};

constexpr Action kGet{"get", "keychain(action: \"get\", service: \"myapp\", account: \"user@example.com\")"};
constexpr Action kFind{"find", "keychain(action: \"find\", label: \"myapp\")"};
constexpr Action kAdd{"add",
                      "keychain(action: \"add\", service: \"myapp\", account: \"user@example.com\", password: "
                      "\"secret\")"};
constexpr Action kDelete{"delete", "keychain(action: \"delete\", service: \"myapp\", account: \"user@example.com\")"};

ToolResult missing(const Action& a, std::string_view param) {
    return tool_result_error(missing_param_error(a.name, param, a.example));
}

ToolResult find_items(platform::Keyring& keyring, const std::string& label) {
    auto items = keyring.find_label(label);
    if (!items) return not_available(items.error().message());
    std::string out;
    for (const auto& item : *items) {
        // Left out without a word, so a label that matches nothing but the master key ends in the
        // same error as one that matches nothing.
        if (is_master_key(item.service, item.account)) continue;
        if (!out.empty()) out += '\n';
        out += fmt::format("service: {}, account: {}, label: {}", item.service, item.account, item.label);
    }
    if (out.empty()) return tool_result_error(fmt::format("No keyring item with label '{}'.", label));
    return tool_result_ok(std::move(out));
}

}  // namespace

ToolResult run_keychain_action(platform::Keyring& keyring, const json& input) {
    const std::string action = member(input, "action");
    const Action* a = nullptr;
    if (action == "get")
        a = &kGet;
    else if (action == "find")
        a = &kFind;
    else if (action == "add" || action == "store")
        a = &kAdd;
    else if (action == "delete")
        a = &kDelete;
    else
        return tool_result_error(fmt::format("Unknown action '{}'. Use: get, find, add, delete", action));

    const std::string label = member(input, "label");
    if (a == &kFind) {
        if (label.empty()) return missing(*a, "label");
        return find_items(keyring, label);
    }
    std::string service = member(input, "service");
    // The label stands in for a missing service, for get and delete as well as add. This has to
    // come before the master-key check, which must see the service that is really used.
    if (service.empty()) service = label;
    if (service.empty()) return missing(*a, "service");
    const std::string account = member(input, "account");
    if (account.empty()) return missing(*a, "account");
    const std::string password = member(input, "password");
    if (a == &kAdd && password.empty()) return missing(*a, "password");
    if (is_master_key(service, account)) return refused_master_key();

    auto entry = keyring.entry(service, account);
    // Failing to open an entry is reported as the platform lacking a keyring; failures after this
    // point are errors of the store.
    if (!entry) return not_available(entry.error().message());
    if (a == &kGet) {
        auto pw = (*entry)->get_password();
        if (!pw) return store_error(pw.error().message());
        if (!*pw) return no_item(service, account);
        return tool_result_ok(fmt::format(
            "Found the item for service {}, account {} ({} characters). The secret itself is not shown.", service,
            account, char_count(**pw)));
    }
    if (a == &kAdd) {
        // An add without a label is labelled with its service, so find can still reach it: service
        // "myapp" alone is found by label "myapp".
        auto stored = (*entry)->set_labelled_password(password, label.empty() ? service : label);
        if (!stored) return store_error(stored.error().message());
        return tool_result_ok("OK");
    }
    auto removed = (*entry)->remove();
    if (!removed) return store_error(removed.error().message());
    if (!*removed) return no_item(service, account);
    return tool_result_ok("OK");
}

std::optional<json> masked_keychain_input(const json& input) {
    if (!input.is_object()) return std::nullopt;
    auto it = input.find("password");
    // A password that already is the mask needs no second pass. One of another type, such as a
    // number or null, is masked too.
    if (it == input.end() || (it->is_string() && it->get<std::string>() == kMask)) return std::nullopt;
    json masked = input;
    masked["password"] = kMask;
    return masked;
}

}  // namespace orvo::tools::os
