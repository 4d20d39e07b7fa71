/*
 * Carries out the channel actions of the kinn tool. handle_channel picks the action, checks its
 * required parameters before touching the transport, and turns the transport's answer into text
 * for the caller. Sending is the long path: channel_send collects the mentioned names, resolves
 * them to tokens, uploads a file if one is given, and only then sends a single message. A failure
 * at any of those steps returns an error that says nothing was sent or delivered.
 */
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "tools/error_hints.h"
#include "tools/kinn_tool/kinn_parts.h"

namespace orvo::tools::kinn {
namespace {

constexpr std::uint64_t k_default_messages = 50;
constexpr std::uint64_t k_max_messages = 200;

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += sep;
        out += item;
    }
    return out;
}

// A non-negative JSON integer, at most 200; otherwise 50.
std::uint64_t message_limit(const nlohmann::json& input) {
    auto it = input.find("limit");
    if (it == input.end() || !it->is_number_integer()) return k_default_messages;
    // 500 gives 200 and 0 stays 0, while 12.5 or "20" is no integer and gives 50. The JSON library
    // stores an integer as signed or unsigned, so both forms are handled; the signed one is tested
    // for a negative value before the cast, which would turn -3 into a huge number and so into
    // 200.
    if (it->is_number_unsigned()) return std::min<std::uint64_t>(it->get<std::uint64_t>(), k_max_messages);
    auto v = it->get<std::int64_t>();
    if (v < 0) return k_default_messages;
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(v), k_max_messages);
}

// "bot_" and the first 8 characters of the bot id without hyphens.
bool slug_names_bot(const comm::KinnAgent& a) {
    std::string compact;
    for (char c : a.bot_id)
        if (c != '-') compact += c;
    // A bot id "12ab-34cd-56ef" is compacted to "12ab34cd56ef" and matches the slug
    // "bot_12ab34cd". With fewer than eight characters left there is no full prefix to compare, so
    // the answer is no.
    if (compact.size() < 8) return false;
    return a.slug == "bot_" + compact.substr(0, 8);
}

// The message needs a text or a path, and may have both. Mentions are resolved before the upload,
// so a call that fails on its mentions leaves no uploaded file behind.
ToolResult channel_send(const KinnCall& call) {
    auto channel_id = text_member(call.input, "channel_id");
    auto text = text_member(call.input, "text");
    auto path = text_member(call.input, "path");
    if (channel_id.empty())
        return tool_result_error(missing_param_error(
            "channel send", "channel_id",
            R"(kinn(resource: "channel", action: "send", channel_id: "...", text: "Hello", path: "/abs/file.png"))"));
    if (text.empty() && path.empty())
        return tool_result_error(missing_param_error(
            "channel send", "text or path", R"(kinn(resource: "channel", action: "send", channel_id: "...", text: "Hello"))"));
    auto names = mention_names(call.input);
    ResolvedMentions mentions;
    if (!names.empty()) {
        mentions = resolve_mentions(call.transport, channel_id, names);
        // The send is refused only when names were given and none resolved. If at least one did,
        // the message goes out and the reply lists the others.
        if (mentions.tokens.empty())
            return tool_result_error("None of the mentioned employees resolved in this channel: " +
                                     join(mentions.unresolved, ", ") +
                                     ". Check names with kinn(resource: \"channel\", action: \"members\", channel_id: \"" +
                                     channel_id + "\"). The message was NOT sent.");
    }
    auto message = outgoing_message(call.handoff_depth);
    if (!path.empty()) {
        auto uploaded = upload_local_file(call.transport, path, call.allowed_paths);
        if (!uploaded)
            return tool_result_error("Failed to upload " + path + ": " + uploaded.error() + ". The file was NOT sent.");
        message.attachments.push_back(std::move(*uploaded));
    }
    // Tokens go in front of the text: <@a1> and <@b2> with "Hi" give "<@a1> <@b2> Hi". With a file
    // and no mentions the content may be empty.
    message.content = mentions.tokens.empty() ? text : join(mentions.tokens, " ") + " " + text;
    message.topic = channel_id;
    message.conversation_id = channel_id;
    message.msg_type = comm::CommMessageType::KinnChannel;
    // Noted now, because the message is moved away by the send and the reply below still needs to
    // know.
    const bool attached = !message.attachments.empty();
    if (auto sent = call.transport.send(std::move(message)); !sent)
        return tool_result_error("Failed to send to channel: " + sent.error().to_string() +
                                 ". The message was NOT delivered.");
    std::string out = attached ? "Sent to channel " + channel_id + " with the attached file."
                               : "Message sent to channel " + channel_id;
    // Counts distinct tokens, not names: two names for the same employee count as one.
    if (!mentions.tokens.empty())
        out += " Handed off to " + std::to_string(mentions.tokens.size()) + " mentioned employee(s).";
    if (!mentions.unresolved.empty())
        out += " Could not resolve: " + join(mentions.unresolved, ", ") + " — sent without mentioning them.";
    return tool_result_ok(std::move(out));
}

}  // namespace

// Takes `mention` as a string or as an array; array elements that are not strings are skipped, and
// any other type gives no names. Order and duplicates are kept, since resolve_mentions merges the
// latter.
std::vector<std::string> mention_names(const nlohmann::json& input) {
    std::vector<std::string> texts;
    if (auto it = input.find("mention"); it != input.end()) {
        if (it->is_array()) {
            for (const auto& e : *it)
                if (e.is_string()) texts.push_back(e.get<std::string>());
        } else if (it->is_string()) {
            texts.push_back(it->get<std::string>());
        }
    }
    // Only a plain string is split at commas: "writer, @editor" gives "writer" and "editor", while
    // the array element "Sales, North" stays one name.
    const bool split = input.contains("mention") && input["mention"].is_string();
    std::vector<std::string> names;
    for (const auto& t : texts) {
        std::vector<std::string_view> parts = split ? core::split_at(t, ',') : std::vector<std::string_view>{t};
        for (auto p : parts) {
            p = core::trim_unicode(p);
            while (p.starts_with('@')) p.remove_prefix(1);
            // A name of only spaces or "@" signs is dropped here. Left in, an empty name would
            // match an agent whose slug or bot name is empty. The copy is needed because the views
            // point into `texts`.
            if (!p.empty()) names.emplace_back(p);
        }
    }
    return names;
}

// The agents are listed per kinn, so the channel is first looked up to learn its kinn_id. Failed
// calls are not reported: they leave `agents` or `members` empty, and the names that would have
// matched there end up unresolved.
ResolvedMentions resolve_mentions(comm::CommPlugin& transport, std::string_view channel_id,
                                  const std::vector<std::string>& names) {
    std::vector<comm::KinnAgent> agents;
    if (auto channels = transport.list_channels()) {
        auto found = std::find_if(channels->begin(), channels->end(),
                                  [&](const comm::ChannelSummary& c) { return c.channel_id == channel_id; });
        if (found != channels->end()) {
            if (auto listed = transport.list_kinn_agents(found->kinn_id)) agents = std::move(*listed);
        }
    }
    std::vector<comm::MemberSummary> members;
    if (auto listed = transport.list_channel_members(channel_id)) members = std::move(*listed);
    ResolvedMentions out;
    // Keeps the tokens unique in order of first appearance, so an employee named once by name and
    // once by slug is mentioned once.
    auto add = [&out](std::string token) {
        if (std::find(out.tokens.begin(), out.tokens.end(), token) == out.tokens.end())
            out.tokens.push_back(std::move(token));
    };
    for (const auto& name : names) {
        const auto wanted = core::lowercase_unicode(name);
        auto same = [&wanted](std::string_view field) { return core::lowercase_unicode(field) == wanted; };
        // Agents are tried before channel members, and the first match in list order wins. The
        // whole field has to match, ignoring case: "EDITOR" finds "Editor", but "edit" does not.
        auto agent = std::find_if(agents.begin(), agents.end(), [&](const comm::KinnAgent& a) {
            return same(a.name) || same(a.slug) || same(a.bot_name) || same(a.bot_slug);
        });
        if (agent != agents.end()) {
            // An agent whose slug is derived from its bot id is addressed by bot id, any other by
            // agent id.
            add("<@" + (slug_names_bot(*agent) ? agent->bot_id : agent->agent_id) + ">");
            continue;
        }
        auto member = std::find_if(members.begin(), members.end(),
                                   [&](const comm::MemberSummary& m) { return same(m.bot_name); });
        if (member != members.end()) {
            add("<@" + member->bot_id + ">");
            continue;
        }
        out.unresolved.push_back(name);
    }
    return out;
}

// `action` is compared exactly, so a different case or an empty string ends in the unknown-action
// error.
ToolResult handle_channel(const KinnCall& call, const std::string& action) {
    if (action == "send") return channel_send(call);
    if (action == "list") {
        auto channels = call.transport.list_channels();
        if (!channels) return tool_result_error(comm_failure("Failed to list channels: ", channels.error()));
        return tool_result_ok(print_channels(*channels));
    }
    if (action == "messages" || action == "members") {
        auto channel_id = text_member(call.input, "channel_id");
        if (channel_id.empty())
            return tool_result_error(missing_param_error(
                "channel " + action, "channel_id",
                "kinn(resource: \"channel\", action: \"" + action + "\", channel_id: \"...\")"));
        if (action == "members") {
            auto members = call.transport.list_channel_members(channel_id);
            if (!members) return tool_result_error(comm_failure("Failed to list channel members: ", members.error()));
            return tool_result_ok(print_members(*members));
        }
        auto messages = call.transport.list_channel_messages(channel_id, message_limit(call.input));
        if (!messages) return tool_result_error(comm_failure("Failed to list channel messages: ", messages.error()));
        return tool_result_ok(print_channel_messages(*messages));
    }
    if (action == "ensure") {
        auto name = text_member(call.input, "name");
        if (name.empty())
            return tool_result_error(missing_param_error(
                "channel ensure", "name", R"(kinn(resource: "channel", action: "ensure", name: "daily-briefing"))"));
        // An empty description is passed on as absent, not as an empty text.
        auto description = text_member(call.input, "description");
        auto made = call.transport.create_kinn_channel(
            name, description.empty() ? std::nullopt : std::optional<std::string>(description));
        if (!made) return tool_result_error("Failed to ensure channel \"" + name + "\": " + made.error().to_string());
        return tool_result_ok("Channel \"" + name + "\" is ready (channel_id: " + *made +
                              "). Post to it with kinn(resource: \"channel\", action: \"send\", channel_id: \"" +
                              *made + "\", text: \"...\").");
    }
    return tool_result_error("Unknown channel action: " + action +
                             ". Available: send, messages, members, list, share");
}

}  // namespace orvo::tools::kinn
