/*
 * Turns the text of a channel command into the JSON object for its operation. parse_op_flags
 * collects whatever flags are written, without judging them, and build_op_json picks the ones its
 * operation knows and checks that the required ones have text.
 */
#include "tools/plugin_tool/op_flags.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "tools/os/shell_words.h"

namespace orvo::tools::plugin {
namespace {

std::string optional_text(const OpFlags& flags, const std::string& key) {
    auto it = flags.find(key);
    return it == flags.end() ? std::string() : it->second;
}

}  // namespace

bool is_channel_op_word(std::string_view word) {
    return word == "reply" || word == "post" || word == "upload" || word == "dm";
}

OpFlags parse_op_flags(std::string_view command) {
    OpFlags flags;
    auto words = os::split_shell_words(command);
    if (!words || words->empty()) return flags;
    for (std::size_t i = 1; i < words->size(); ++i) {
        const std::string& w = (*words)[i];
        // Words that are neither flags nor their values are skipped: `post now --channel C1
        // --thread_ts` gives channel=C1 and thread_ts=true. A repeated flag keeps its last value.
        if (w.size() < 2 || !w.starts_with("--")) continue;
        std::string key = w.substr(2);
        if (i + 1 < words->size() && !(*words)[i + 1].starts_with("--")) {
            flags[key] = (*words)[i + 1];
            ++i;
        } else {
            flags[key] = "true";
        }
    }
    return flags;
}

std::expected<nlohmann::json, std::string> build_op_json(std::string_view op, const OpFlags& flags) {
    struct Key {
        const char* name;
        bool required;
    };
    // Listing order decides which missing flag is reported: `dm` without flags names `--user`, not
    // `--text`. Flags not listed for the operation are left out of the object without an error.
    std::vector<Key> keys;
    if (op == "dm") keys = {{"user", true}, {"text", true}, {"username", false}};
    else if (op == "post") keys = {{"channel", true}, {"text", true}, {"thread_ts", false}, {"username", false}};
    else if (op == "reply")
        keys = {{"channel", true}, {"text", true}, {"thread_ts", false}, {"placeholder_ts", false}, {"username", false}};
    else if (op == "upload") keys = {{"channel", true}, {"path", true}, {"thread_ts", false}, {"caption", false}};
    else return std::unexpected("unknown op `" + std::string(op) + "`");
    nlohmann::json obj = {{"op", std::string(op)}};
    for (const auto& k : keys) {
        const std::string value = optional_text(flags, k.name);
        // An empty value counts as missing, so it fails a required flag, while an empty optional
        // one adds no member.
        if (value.empty()) {
            if (k.required) return std::unexpected("missing required `--" + std::string(k.name) + "`");
            continue;
        }
        obj[k.name] = value;
    }
    return obj;
}

}  // namespace orvo::tools::plugin
