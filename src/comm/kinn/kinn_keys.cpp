#include "comm/kinn/kinn_keys.h"

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::comm {
namespace {

bool ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string bot_slug(std::string_view bot_id) {
    auto head = core::truncate_utf8_chars(bot_id, 8);
    std::string out = "bot_";
    for (char c : head)
        if (c != '-') out.push_back(c);
    return out;
}

std::string slugify(std::string_view agent_name) {
    const std::string lower = core::lowercase_unicode(core::trim_unicode(agent_name));
    std::string out;
    bool in_run = false;
    for (std::size_t i = 0; i < lower.size();) {
        auto c = static_cast<unsigned char>(lower[i]);
        std::size_t len = c < 0x80 ? 1 : std::max<std::size_t>(1, core::utf8_char_len(lower, i));
        if (len == 1 && ascii_alnum(c)) {
            out.push_back(static_cast<char>(c));
            in_run = false;
        } else if (!in_run) {
            out.push_back('-');
            in_run = true;
        }
        i += len;
    }
    auto first = out.find_first_not_of('-');
    if (first == std::string::npos) return {};
    auto last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

std::string join_slugs(std::string_view bot_id, std::string_view agent_name) {
    return bot_slug(bot_id) + "_" + slugify(agent_name);
}

}  // namespace orvo::comm
