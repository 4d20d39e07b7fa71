#include "tools/message_tool/phone_sms.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "core/time.h"
#include "core/utf8.h"
#include "platform/kdeconnect.h"
#include "tools/os/pim_text.h"

namespace orvo::tools {

namespace {

using platform::PhoneFault;
using platform::PhoneMessage;

// How long the phone is given to send a conversation.
constexpr auto k_thread_wait = std::chrono::seconds(15);
// A search reads this many of each conversation's newest messages.
constexpr int k_search_depth = 200;

ToolResult phone_error(const platform::PhoneError& e) {
    switch (e.kind) {
        case PhoneFault::absent:
            return tool_result_error("not available on this platform: text messages go through a phone paired with "
                                     "KDE Connect, and KDE Connect is not running (" +
                                     e.message + "). Do not retry — tell the user.");
        case PhoneFault::no_phone:
            return tool_result_error("No paired phone that sends text messages is reachable through KDE Connect. Do "
                                     "not retry — tell the user to connect the phone.");
        case PhoneFault::failed: break;
    }
    return tool_result_error("KDE Connect error: " + e.message + ". Do not retry — this is a system error.");
}

// One column of outside text: control characters (line breaks among them)
// become spaces.
std::string column(std::string_view text) {
    std::string out = core::to_utf8_lossy(text);
    for (auto& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return out;
}

std::string addresses(const PhoneMessage& m) {
    std::string out;
    for (const auto& a : m.addresses) out += (out.empty() ? "" : ", ") + column(a);
    return out;
}

std::string date(const PhoneMessage& m) {
    auto text = core::format_local(m.date_ms / 1000, "%F %T");
    return text ? *text : std::string();
}

std::string attachments(const PhoneMessage& m) {
    std::string out;
    for (const auto& a : m.attachments) out += (out.empty() ? "" : ", ") + column(a);
    return out;
}

ToolResult rows(std::string_view header, const std::vector<std::string>& lines) {
    if (lines.empty()) return tool_result_ok("No results found.");
    std::string out = std::string(os::kUntrustedLine) + "\n" + std::string(header);
    for (const auto& l : lines) out += "\n" + l;
    return tool_result_ok(std::move(out));
}

std::string message_row(const PhoneMessage& m) {
    return fmt::format("{}|{}|{}|{}", m.from_me ? 1 : 0, date(m), column(m.body), attachments(m));
}

bool contains_ascii_nocase(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(a) == lower(b);
           }) != text.end();
}

}  // namespace

ToolResult send_phone_text(const std::string& phone_number, const std::string& text) {
    auto phone = platform::sms_phone();
    if (!phone) return phone_error(phone.error());
    if (auto sent = platform::send_phone_sms(*phone, phone_number, text); !sent) return phone_error(sent.error());
    return tool_result_ok("SMS handed to the phone \"" + column(phone->name) + "\" for sending");
}

std::optional<ToolResult> read_phone_texts(SmsQuery query, const std::string& value, std::int64_t limit) {
    auto phone = platform::sms_phone();
    if (!phone) {
        if (phone.error().kind == PhoneFault::absent) return std::nullopt;
        return phone_error(phone.error());
    }
    auto latest = platform::phone_conversations(*phone);
    if (!latest) return phone_error(latest.error());
    const auto count = static_cast<std::size_t>(limit);
    if (query == SmsQuery::Conversations) {
        std::vector<std::string> lines;
        for (const auto& m : *latest) {
            if (lines.size() == count) break;
            lines.push_back(fmt::format("{}|{}|{}", addresses(m), date(m), column(m.body)));
        }
        return rows("chat_identifier|last_message_date|text", lines);
    }
    if (query == SmsQuery::Read) {
        // The conversation whose other party is `value`, written as the
        // phone stores it.
        auto it = std::find_if(latest->begin(), latest->end(), [&](const PhoneMessage& m) {
            return std::find(m.addresses.begin(), m.addresses.end(), value) != m.addresses.end();
        });
        if (it == latest->end()) return tool_result_ok("No results found.");
        auto messages = platform::phone_thread(*phone, it->thread, static_cast<int>(limit), k_thread_wait);
        if (!messages) return phone_error(messages.error());
        std::vector<std::string> lines;
        for (const auto& m : *messages) lines.push_back(message_row(m));
        return rows("is_from_me|msg_date|text|attachments", lines);
    }
    std::vector<PhoneMessage> found;
    for (const auto& conversation : *latest) {
        auto messages = platform::phone_thread(*phone, conversation.thread, k_search_depth, k_thread_wait);
        if (!messages) return phone_error(messages.error());
        for (auto& m : *messages) {
            if (contains_ascii_nocase(m.body, value)) found.push_back(std::move(m));
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const PhoneMessage& a, const PhoneMessage& b) { return a.date_ms > b.date_ms; });
    std::vector<std::string> lines;
    for (const auto& m : found) {
        if (lines.size() == count) break;
        lines.push_back(addresses(m) + "|" + message_row(m));
    }
    return rows("chat_identifier|is_from_me|msg_date|text|attachments", lines);
}

}  // namespace orvo::tools
