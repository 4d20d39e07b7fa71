#include "agent/agent_worker/channel_lines.h"

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::agent {
namespace {

const nlohmann::json* member(const nlohmann::json& o, const char* key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

bool is_string(const nlohmann::json* v) { return v && v->is_string(); }

}  // namespace

std::vector<std::string> ChannelLineBuffer::feed(std::string_view chunk) {
    std::vector<std::string> lines;
    while (!chunk.empty()) {
        const auto end = chunk.find('\n');
        const auto piece = chunk.substr(0, end);
        if (!overlong_) {
            if (pending_.size() + piece.size() > max_line_) {
                overlong_ = true;
                pending_.clear();
                pending_.shrink_to_fit();
            } else {
                pending_.append(piece);
            }
        }
        if (end == std::string_view::npos) break;
        chunk.remove_prefix(end + 1);
        if (overlong_) {
            ++dropped_;
            overlong_ = false;
        } else {
            lines.push_back(core::to_utf8_lossy(pending_));
        }
        pending_.clear();
    }
    return lines;
}

std::optional<std::string> ChannelLineBuffer::finish() {
    if (overlong_) {
        ++dropped_;
        overlong_ = false;
        return std::nullopt;
    }
    if (pending_.empty()) return std::nullopt;
    std::string last = core::to_utf8_lossy(pending_);
    pending_.clear();
    return last;
}

void apply_thread_default(nlohmann::json& message) {
    if (!message.is_object() || message.empty()) return;
    const auto* type = member(message, "channel_type");
    if (type && type->is_string() && type->get_ref<const std::string&>() == "im") return;
    const auto* thread = member(message, "thread_ts");
    if (thread && thread->is_string() && !thread->get_ref<const std::string&>().empty()) return;
    const auto* ts = member(message, "ts");
    if (!is_string(ts)) return;
    message["thread_ts"] = *ts;
}

ChannelLine classify_channel_line(std::string_view line, ChannelReader reader) {
    line = core::trim_unicode(line);
    if (line.empty()) return ChannelSkip{};
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& e) {
        return ChannelInvalid{e.what()};
    }
    const bool shared = reader == ChannelReader::shared;
    if (value.is_object() && !value.empty()) {
        apply_thread_default(value);
        const auto* event = member(value, "event");
        if (is_string(event)) {
            const auto& name = event->get_ref<const std::string&>();
            if (name == "keepalive") {
                ChannelKeepalive k;
                if (const auto* status = member(value, "status"); is_string(status))
                    k.status = status->get<std::string>();
                return k;
            }
            if (name == "op_result") {
                if (shared) return ChannelDropped{};
                const auto* id = member(value, "req_id");
                if (!is_string(id)) return ChannelSkip{};
                ChannelOpResult r{id->get<std::string>()};
                const auto* ok = member(value, "ok");
                r.ok = ok && ok->is_boolean() && ok->get<bool>();
                if (const auto* err = member(value, "error"); is_string(err)) r.error = err->get<std::string>();
                return r;
            }
        }
        if (member(value, "error")) return shared ? ChannelLine{ChannelDropped{}} : ChannelLine{ChannelErrorLine{}};
        if (shared && event) return ChannelDropped{};
    }
    const auto* text = member(value, "text");
    if (!is_string(text) || text->get_ref<const std::string&>().empty())
        return shared ? ChannelLine{ChannelDropped{}} : ChannelLine{ChannelNoText{}};
    // Plugins never report the bot's own posts; one that does would make
    // the agent answer itself.
    if (const auto* self = member(value, "from_self"); self && self->is_boolean() && self->get<bool>())
        return ChannelSelfPost{};
    std::string body = text->get<std::string>();
    return ChannelMessage{std::move(value), std::move(body)};
}

std::string format_reply_line(const nlohmann::json& message, std::string_view answer, std::string_view username) {
    nlohmann::json reply = nlohmann::json::object();
    reply["op"] = "reply";
    if (message.is_object()) {
        for (const char* key : {"channel", "thread_ts", "user"})
            if (const auto* v = member(message, key)) reply[key] = *v;
        if (const auto* ts = member(message, "ts")) reply["user_ts"] = *ts;
    }
    reply["text"] = answer;
    reply["username"] = username;
    // Replace, never throw: an answer cut inside a character still goes out.
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<std::string> format_op_line(const nlohmann::json& op) {
    try {
        return op.dump() + "\n";
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string message_channel_id(const nlohmann::json& message) {
    const auto* channel = member(message, "channel");
    return is_string(channel) ? channel->get<std::string>() : std::string("default");
}

std::string channel_session_key(std::string_view agent_id, std::string_view plugin, std::string_view channel_id) {
    std::string key = "agent:";
    key.append(agent_id).append(":").append(plugin).append(":");
    for (char c : channel_id) {
        if (c == '%')
            key += "%25";
        else if (c == ':')
            key += "%3A";
        else
            key += c;
    }
    return key;
}

}  // namespace orvo::agent
