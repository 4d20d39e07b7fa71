/*
 * Runs one kinn tool call: checks the JSON input, settles which resource it concerns and turns the
 * action into calls on a communication transport, whose outcome comes back as result or error
 * text. Share actions leave early because they go to the reply; other calls fetch a transport,
 * check the link and travel as a KinnCall to a handler for their resource, channel calls going to
 * kinn::handle_channel. The tool keeps no state between calls except the function that supplies
 * the transport. The two factories differ in that function: one always returns the same transport,
 * the other asks a manager at each call.
 */
#include "tools/kinn_tool/kinn_tool.h"

#include "comm/comm_plugin_manager.h"

#include <array>
#include <functional>

#include <nlohmann/json.hpp>

#include "tools/domain.h"
#include "tools/error_hints.h"
#include "tools/kinn_tool/kinn_parts.h"
#include "tools/os/channel_file_share.h"
#include "tools/os/channel_share.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using nlohmann::json;
using kinn::KinnCall;
using kinn::comm_failure;
using kinn::text_member;

// The names offered to resolve_resource_value. The enum in input_schema and the dispatch in
// execute spell them out again, so a new resource has to be added in all three places.
constexpr std::array<std::string_view, 4> k_resources = {"dm", "channel", "kinn", "topic"};

// Reached only with a transport that reported itself connected, since execute checks that first.
// The link can still drop afterwards, so each transport call is tested and its error becomes the
// tool's answer.
ToolResult handle_kinn(const KinnCall& call, const std::string& action) {
    if (action == "list") {
        auto kinns = call.transport.list_kinns();
        if (!kinns) return tool_result_error(comm_failure("Failed to list kinns: ", kinns.error()));
        return tool_result_ok(kinn::print_kinns(*kinns));
    }
    if (action == "get" || action == "members") {
        auto id = text_member(call.input, "kinn_id");
        // Both actions need the id, so one check serves them before the transport is touched. The
        // action is put into the example, so a failed "members" call is shown a "members" call to
        // copy.
        if (id.empty())
            return tool_result_error(missing_param_error("kinn " + action, "kinn_id",
                                                         "kinn(resource: \"kinn\", action: \"" + action +
                                                             "\", kinn_id: \"...\")"));
        if (action == "get") {
            auto kinn = call.transport.get_kinn(id);
            if (!kinn) return tool_result_error(comm_failure("Failed to get kinn info: ", kinn.error()));
            return tool_result_ok(kinn::print_kinn(*kinn));
        }
        // The members of a Kinn are its agents.
        auto agents = call.transport.list_kinn_agents(id);
        if (!agents) return tool_result_error(comm_failure("Failed to list kinn members: ", agents.error()));
        return tool_result_ok(kinn::print_kinn_agents(*agents));
    }
    return tool_result_error("Unknown kinn action: " + action + ". Available: list, get, members");
}

// The action name is compared exactly, and an unknown one falls through to the last line, which
// lists the valid actions. Subscribing and unsubscribing need a topic; status does not, so it
// stands outside that check.
ToolResult handle_topic(const KinnCall& call, const std::string& action) {
    if (action == "subscribe" || action == "unsubscribe") {
        auto topic = text_member(call.input, "topic");
        if (topic.empty())
            return tool_result_error(missing_param_error(
                action, "topic", "kinn(resource: \"topic\", action: \"" + action + "\", topic: \"news\")"));
        if (action == "subscribe") {
            // The result is tested inside the if, so the success text is built only after the
            // transport accepted the subscription.
            if (auto r = call.transport.subscribe(topic); !r)
                return tool_result_error(comm_failure("Failed to subscribe: ", r.error()));
            return tool_result_ok("Subscribed to topic: " + topic);
        }
        if (auto r = call.transport.unsubscribe(topic); !r)
            return tool_result_error(comm_failure("Failed to unsubscribe: ", r.error()));
        return tool_result_ok("Unsubscribed from topic: " + topic);
    }
    // This branch may run while the link is down: execute waives the connection check for it, so
    // "Connected: false" is a normal answer here. It should call nothing on the transport that
    // needs a live link.
    if (action == "status")
        return tool_result_ok("Comm plugin: " + std::string(call.transport.name()) + " v" +
                              std::string(call.transport.version()) +
                              "\nConnected: " + (call.transport.is_connected() ? "true" : "false"));
    return tool_result_error("Unknown topic action: " + action + ". Available: subscribe, unsubscribe, status");
}

// Only "send" is carried out here. A dm "share" is named in the error text because it is a valid
// action, but execute answers it before this handler is called.
ToolResult handle_dm(const KinnCall& call, const std::string& action) {
    if (action != "send") return tool_result_error("Unknown dm action: " + action + ". Available: send, share");
    auto to = text_member(call.input, "to");
    auto text = text_member(call.input, "text");
    auto path = text_member(call.input, "path");
    if (to.empty())
        return tool_result_error(missing_param_error(
            "dm send", "to", R"(kinn(resource: "dm", action: "send", to: "agent-uuid", text: "Hello", path: "/abs/file.png"))"));
    // Either member is enough: a path without text sends a bare file, and text without a path
    // sends a plain message. Only when both are empty is the call refused.
    if (text.empty() && path.empty())
        return tool_result_error(missing_param_error(
            "dm send", "text or path", R"(kinn(resource: "dm", action: "send", to: "agent-uuid", text: "Hello"))"));
    // The hand-off depth of the running call goes into the outgoing message here; building the
    // message by hand would lose both that and the new id.
    auto message = kinn::outgoing_message(call.handoff_depth);
    if (!path.empty()) {
        // The upload comes before the send because the message carries the attachment it returns.
        // A failed upload ends the call, so the text is never delivered without the file the
        // caller asked for. If the send fails later, the upload has already taken place.
        auto uploaded = kinn::upload_local_file(call.transport, path, call.allowed_paths);
        if (!uploaded)
            return tool_result_error("Failed to upload " + path + ": " + uploaded.error() + ". The file was NOT sent.");
        message.attachments.push_back(std::move(*uploaded));
    }
    message.to = to;
    message.content = text;
    message.msg_type = comm::CommMessageType::Message;
    // Noted before the message is moved into send, as its attachment list can't be relied on
    // afterwards. The recipient was copied into the message, not moved, so `to` is still good for
    // the reply text.
    const bool attached = !message.attachments.empty();
    if (auto sent = call.transport.send(std::move(message)); !sent)
        return tool_result_error("Failed to send DM: " + sent.error().to_string() + ". The message was NOT delivered.");
    return tool_result_ok((attached ? "DM with the attached file sent to " : "DM sent to ") + to);
}

// The transport of this call; none when no transport is active.
using TransportSource = std::function<std::shared_ptr<comm::CommPlugin>()>;

// A kinn call reads in the chat as a message sent.
class KinnCallRules final : public CallRules {
public:
    // The phrases don't depend on the input, so listing channels or reading a status also shows as
    // sending a message.
    std::optional<ActivityPhrases> fixed_phrases() const override {
        return ActivityPhrases{"sending a message", "Sent a message"};
    }
};

class KinnTool final : public Tool {
public:
    // The source must be callable, since execute calls it without a test. It may return null,
    // which execute does test.
    explicit KinnTool(TransportSource transport) : transport_(std::move(transport)) {}

    std::string_view name() const override { return "kinn"; }
    const CallRules& call_rules() const override {
        // A function-local static, because the method returns a reference that must outlive the
        // call. The rules hold no data, so all tool instances can share the one object.
        static const KinnCallRules rules;
        return rules;
    }
    std::string description() const override {
        return "OrvoAI communication — kinns (workspaces this agent belongs to), channels, direct messages, and "
               "topics.\nUSE THIS when: user asks which kinns you belong to, wants to message another bot, post to a "
               "channel, or interact with OrvoAI infrastructure.\n\n"
               "- kinn(resource: \"kinn\", action: \"list\") — List the kinns this agent belongs to\n"
               "- kinn(resource: \"kinn\", action: \"get\", kinn_id: \"...\") / members — Kinn details / members\n"
               "- kinn(resource: \"dm\", action: \"send\", to: \"agent-uuid\", text: \"Hello\") — Send a DM to another "
               "bot\n"
               "- kinn(resource: \"channel\", action: \"send\", channel_id: \"...\", text: \"Hello\") — Send to a kinn "
               "channel\n"
               "- kinn(resource: \"channel\", action: \"send\", channel_id: \"...\", text: \"...\", mention: "
               "[\"Executive Assistant\"]) — Hand off to other AI employees: mentioned employees pick the message up "
               "and run\n"
               "- kinn(resource: \"channel\", action: \"share\", path: \"/abs/path/file.pdf\") — Share a local file "
               "into the channel reply\n"
               "- kinn(resource: \"dm\", action: \"share\", path: \"/abs/path/file.pdf\") — Share a local file in a "
               "direct message\n"
               "- kinn(resource: \"channel\", action: \"ensure\", name: \"daily-briefing\", description: \"...\") — "
               "Create (or get) a channel\n"
               "- kinn(resource: \"channel\", action: \"list\") — List available channels\n"
               "- kinn(resource: \"channel\", action: \"messages\", channel_id: \"...\", limit: 20) — Read channel "
               "messages\n"
               "- kinn(resource: \"channel\", action: \"members\", channel_id: \"...\") — List channel members\n"
               "- kinn(resource: \"topic\", action: \"subscribe\", topic: \"news\") / unsubscribe / status\n\n"
               "Use kinn for bot-to-bot communication and OrvoAI infrastructure.";
    }
    json input_schema() const override {
        auto str = [](std::string_view d) { return json{{"type", "string"}, {"description", d}}; };
        // The JSON library reads a braced list as an object only if each entry is a pair that
        // starts with a string. One entry of another shape would turn the whole properties value
        // into an array, so new members must keep the name-and-value form.
        json props = {
            {"resource",
             {{"type", "string"},
              {"enum", {"dm", "channel", "kinn", "topic"}},
              {"description",
               "REQUIRED. The communication resource category — determines which actions are available."}}},
            {"action",
             {{"type", "string"},
              {"enum",
               {"send", "share", "ensure", "messages", "members", "list", "get", "subscribe", "unsubscribe",
                "status"}},
              {"description", "The operation to perform on the selected resource. Never put a resource name here."}}},
            {"text", str("Message text")},
            {"path", str("Absolute path of a local file to share (for channel/dm share)")},
            {"to", str("Recipient agent ID (for dm)")},
            {"channel_id", str("Channel ID")},
            {"mention",
             {{"type", "array"},
              {"items", {{"type", "string"}}},
              {"description",
               "Employee names or @slugs to hand this channel message to. They are resolved to mention tokens and the "
               "mentioned employees respond (channel send only)."}}},
            {"topic", str("Topic name for pub/sub")},
            {"kinn_id", str("Kinn ID")},
            {"limit", {{"type", "integer"}, {"description", "Max results to return"}}},
        };
        // The schema asks for both members, but execute is more lenient: it insists on the action
        // and can often work out an absent resource.
        return {{"type", "object"}, {"properties", std::move(props)}, {"required", {"resource", "action"}}};
    }

    ToolResult execute(const ToolContext& ctx, json input) const override {
        // The order of these tests matters. `input` is not const, so indexing an absent member
        // would insert a null, and indexing a non-object such as a number would throw. The object
        // test and `contains` therefore come before each index. An absent resource passes, but one
        // that is present and not a string is refused.
        if (!input.is_object() || !input.contains("action") || !input["action"].is_string() ||
            (input.contains("resource") && !input["resource"].is_string()))
            return tool_result_error(
                "Failed to parse input: the input must be an object with a text \"action\" and an optional text "
                "\"resource\". Do not retry — this is a serialization error.");
        auto parsed = parse_domain_input(input);
        auto resource = resolve_resource_value(parsed, input, k_resources);
        const std::string action = text_member(input, "action");
        // The action decides when resolution found no resource. Where several resources share an
        // action, one is preferred: a bare "send" becomes a DM, and a bare "members" lists a
        // channel's members, not a Kinn's. "list", "get", "ensure", "share" and "status" are not
        // guessed and give the error.
        if (resource.empty()) {
            if (action == "send") resource = "dm";
            else if (action == "members" || action == "messages") resource = "channel";
            else if (action == "subscribe" || action == "unsubscribe") resource = "topic";
            else return tool_result_error("Resource is required. Available: dm, channel, kinn, topic");
        }
        // Sharing attaches to the reply, so it needs no transport; the
        // status reports the link, so it answers while the link is down.
        if (action == "share" && (resource == "dm" || resource == "channel"))
            return os::share_file_with_reply(text_member(input, "path"),
                                             resource == "dm" ? "the conversation" : "the channel", ctx.allowed_paths);
        // Fetched once and kept in this local pointer until execute returns. The handlers work
        // through a plain reference, so this pointer is what keeps the transport alive if the
        // manager changes its active one during the call.
        auto transport = transport_();
        // The exemption covers a link that is down, not an absent transport: with a null pointer
        // even the status action gets the error, as there is no name or version to report.
        const bool status = resource == "topic" && action == "status";
        if (!transport || (!status && !transport->is_connected()))
            return tool_result_error("Not connected to OrvoAI. The comm plugin is not active.");
        // Holds references to the transport, the input and the allowed paths, so it must not
        // outlive this call or be stored by a handler.
        const KinnCall call{*transport, input, ctx.handoff_depth, ctx.allowed_paths};
        if (resource == "dm") return handle_dm(call, action);
        if (resource == "channel") return kinn::handle_channel(call, action);
        if (resource == "kinn") return handle_kinn(call, action);
        if (resource == "topic") return handle_topic(call, action);
        // "group" is not among k_resources, yet a call may still name it. It gets its own answer,
        // which shows the call to make instead of the general list of resources.
        if (resource == "group")
            return tool_result_error(
                "resource \"group\" is now \"kinn\". Call kinn(resource: \"kinn\", action: \"list\") to list the kinns "
                "this agent belongs to (or get / members with kinn_id).");
        return tool_result_error("Resource " + resource + " not available. Available: dm, channel, kinn, topic");
    }

private:
    // Called anew for each execute that needs a transport, so the tool never caches what it
    // returned.
    TransportSource transport_;
};

}  // namespace

std::shared_ptr<Tool> make_kinn_tool(std::shared_ptr<comm::CommPlugin> transport) {
    if (!transport) return nullptr;
    // The lambda owns the transport and returns a copy of the pointer, so the transport lives at
    // least as long as the tool.
    return std::make_shared<KinnTool>([transport = std::move(transport)] { return transport; });
}

std::shared_ptr<Tool> make_kinn_tool(std::shared_ptr<comm::CommPluginManager> plugins) {
    if (!plugins) return nullptr;
    // Held weakly: the manager's message handler reaches the run starter and
    // so the tool registry, which holds this tool.
    return std::make_shared<KinnTool>([weak = std::weak_ptr<comm::CommPluginManager>(plugins)]() {
        // The lock fails once the manager is gone. That gives null, just as having no active
        // transport does, and execute answers both with the same "Not connected" error. While the
        // lock holds, the manager can't be destroyed under the call to active().
        auto manager = weak.lock();
        return manager ? manager->active() : nullptr;
    });
}

}  // namespace orvo::tools
