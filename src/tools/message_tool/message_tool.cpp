/*
 * Carries an agent's messages to a person by a route chosen from the resource. An owner call
 * writes into a companion chat in the database, a notify call stores a notification and for an
 * alert also raises an event, and an sms call goes through a paired phone, with a local message
 * history as fallback for reading. execute checks the input, settles the resource and hands over
 * to one private method for it. These methods share the store, the event sink and the
 * do-not-disturb probe given at construction, and report failures as error results.
 */
#include "tools/message_tool/message_tool.h"

#include <algorithm>
#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "db/chat_queries.h"
#include "db/notification_queries.h"
#include "db/profile_queries.h"
#include "tools/call_rules.h"
#include "tools/domain.h"
#include "tools/error_hints.h"
#include "tools/message_tool/phone_sms.h"
#include "tools/message_tool/sms_history.h"
#include "tools/session_agent.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// The user key of the companion chat. Lookup and creation in notify_owner must use the same key,
// or a chat made by one call would not be found by the next. Notification rows don't use it; they
// carry the local user's id from owner_user.
constexpr std::string_view k_companion_owner = "companion-default";
constexpr std::int64_t k_default_limit = 20;
constexpr std::int64_t k_max_limit = 500;

// Built on first use, so it doesn't depend on the order in which static objects of different
// source files are set up.
const core::Logger& log() {
    static const core::Logger l("orvo_tools::message_tool");
    return l;
}

// An absent member and an empty one look the same to callers, which treat both as not given.
std::string text_member(const json& input, const char* key) { return input_text(input, key).value_or(""); }

// A JSON integer clamped to 1..500; anything else the default.
std::int64_t limit_member(const json& input) {
    auto it = input.find("limit");
    if (it == input.end()) return k_default_limit;
    std::int64_t v = 0;
    if (it->is_number_integer()) {
        v = it->get<std::int64_t>();
    } else if (it->is_number_unsigned()) {
        v = k_max_limit;
    } else {
        return k_default_limit;
    }
    // A limit of 0 becomes 1 and 900 becomes 500. The text "30" or the fraction 2.5 doesn't get
    // this far: neither is an integer, so the default of 20 was already returned.
    return std::clamp<std::int64_t>(v, 1, k_max_limit);
}

// A resource the caller named wins, even an unknown one, which then reaches the final error in
// execute. Next come actions that belong to a single resource. What is left goes to the shared
// lookup, among it "send", which both sms and notify offer and which therefore can't be settled by
// the action.
std::string resolve_resource(const DomainInput& parsed, json& input) {
    if (!parsed.resource.empty()) return parsed.resource;
    const std::string& a = parsed.action;
    if (a == "read" || a == "search" || a == "conversations") return "sms";
    if (a == "alert" || a == "dnd_status") return "notify";
    // "notify" is an action of the owner resource and also the name of another resource. As a bare
    // action it means the owner: {"action": "notify", "text": "Done"} writes to the companion chat
    // and makes no notification row.
    if (a == "notify") return "owner";
    static constexpr std::array<std::string_view, 3> names = {"owner", "sms", "notify"};
    return resolve_resource_value(parsed, input, names);
}

ToolResult missing(std::string_view action, std::string_view param, std::string_view example) {
    return tool_result_error(missing_param_error(action, param, example));
}

class MessageTool final : public Tool {
public:
    // The sink and the probe may be empty functions, and both are tested before use. The store is
    // dereferenced without a test, so make_message_tool refuses a null one.
    MessageTool(std::shared_ptr<db::Store> store, MessageEventSink events, DndProbe dnd)
        : store_(std::move(store)), events_(std::move(events)), dnd_(std::move(dnd)) {}

    std::string_view name() const override { return "message"; }
    std::string description() const override {
        return "Outbound delivery — send notifications, alerts, and SMS to the owner.\n"
               "USE THIS when: user wants to send a text, notification, or alert to someone outside OrvoAI.\n\n"
               "- message(resource: \"owner\", action: \"notify\", text: \"Task complete!\") — Notify the owner via "
               "companion chat\n"
               "- message(resource: \"sms\", action: \"send\", phone: \"+15551234567\", text: \"Hello!\") — Send SMS "
               "(through a phone paired with KDE Connect)\n"
               "- message(resource: \"sms\", action: \"conversations\") — List SMS conversations\n"
               "- message(resource: \"sms\", action: \"read\", phone: \"+15551234567\") — Read SMS messages\n"
               "- message(resource: \"sms\", action: \"search\", query: \"meeting\") — Search SMS messages\n"
               "- message(resource: \"notify\", action: \"send\", title: \"Alert\", text: \"Something happened\") — "
               "System notification\n"
               "- message(resource: \"notify\", action: \"alert\", title: \"Warning\", text: \"...\") — Show alert "
               "dialog\n"
               "- message(resource: \"notify\", action: \"dnd_status\") — Check Do Not Disturb status\n\n"
               "For text-to-speech: use os(resource: \"tts\", action: \"speak\", text: \"Hello\")\n"
               "Use message for outbound delivery to humans outside OrvoAI.";
    }
    json input_schema() const override {
        auto str = [](std::string_view d) { return json{{"type", "string"}, {"description", d}}; };
        json props = {
            {"resource",
             {{"type", "string"},
              {"description", "REQUIRED. The messaging resource category — determines which actions are available."},
              {"enum", {"owner", "notify", "sms"}}}},
            {"action",
             {{"type", "string"},
              {"description", "The operation to perform on the selected resource. Never put a resource name here."},
              {"enum", {"notify", "send", "alert", "dnd_status", "conversations", "read", "search"}}}},
            {"text", str("Message text")},
            {"title", str("Notification or alert title")},
            {"phone", str("Phone number or contact for SMS")},
            {"query", str("Search query for SMS search")},
            {"limit", {{"type", "integer"}, {"description", "Max number of results to return"}, {"default", 20}}},
        };
        return {{"type", "object"}, {"properties", std::move(props)}, {"required", {"resource", "action"}}};
    }

    ToolResult execute(const ToolContext& ctx, json input) const override {
        // Used only by the notify resource, where it marks which agent a notification came from.
        // It is optional, so the code that uses it must cope with none.
        auto agent_id = session_agent_id(ctx.session_key, true);
        // `contains` has to come before the index, because indexing an absent member of this
        // non-const object would add a null member to it. A missing resource is accepted and
        // worked out below.
        if (!input.is_object() || !input.contains("action") || !input["action"].is_string() ||
            (input.contains("resource") && !input["resource"].is_string()))
            return tool_result_error(
                "Failed to parse input: the input must be an object with a text \"action\" and an optional text "
                "\"resource\". Do not retry — this is a schema error.");
        auto parsed = parse_domain_input(input);
        auto resource = resolve_resource(parsed, input);
        // The action isn't passed on here, as this resource has a single operation. The other two
        // receive it and reject the names they don't know.
        if (resource == "owner") return notify_owner(input);
        if (resource == "notify") return notify(parsed.action, input, agent_id);
        if (resource == "sms") return sms(parsed.action, input);
        return tool_result_error("Resource " + resource + " not available. Available: owner, notify, sms");
    }

private:
    ToolResult notify_owner(const json& input) const {
        auto text = text_member(input, "text");
        if (text.empty())
            return missing("notify", "text", R"(message(resource: "owner", action: "notify", text: "Task complete!"))");
        auto fail = [](const types::CoreError& e) {
            return tool_result_error("Failed to notify: " + e.to_string() +
                                     ". Do not retry — this is a database error.");
        };
        auto chat = db::get_latest_chat_for_user(*store_, k_companion_owner);
        std::string chat_id;
        // The outer test is for a failed lookup, the inner one for a lookup that found no chat.
        // Both lead to a new chat, so a lookup error is not reported itself; only failing to
        // create the chat or to add the message ends the call with an error.
        if (chat && *chat) {
            chat_id = (*chat)->id;
        } else {
            auto made = db::create_companion_chat(*store_, core::new_uuid_v4(), k_companion_owner);
            if (!made) return fail(made.error());
            chat_id = made->id;
        }
        // The text is stored under the assistant role, so it stands in the chat as the agent's
        // words and not as something the owner wrote.
        auto msg = db::create_chat_message(*store_, core::new_uuid_v4(), chat_id, "assistant", text, std::nullopt);
        if (!msg) return fail(msg.error());
        return tool_result_ok("Notified owner: " + text);
    }

    db::Notification notification_row(const std::string& id, const std::string& user, std::string_view type,
                                      const std::string& title, const std::string& body,
                                      const std::optional<std::string>& agent_id) const {
        // Designated initializers must follow the order in which the struct declares its fields.
        // The fields not named keep their defaults, and the agent id is filled in only when there
        // is one.
        db::Notification n{.id = id, .user_id = user, .type = std::string(type), .title = title, .body = body};
        if (agent_id) n.agent_id = *agent_id;
        return n;
    }

    // A failed lookup yields an empty id instead of an error, so the caller goes on and the
    // outcome depends on the write that follows.
    std::string owner_user() const {
        auto user = db::ensure_local_user(*store_);
        return user ? *user : std::string();
    }

    // "send" and "alert" take the same members but treat the database differently. For "send" the
    // stored row is the delivery, so a failed write is an error. For "alert" the row is a record
    // beside the event, so a failed write is logged and the call goes on.
    ToolResult notify(const std::string& action, const json& input, const std::optional<std::string>& agent_id) const {
        if (action == "send" || action == "alert") {
            auto text = text_member(input, "text");
            if (text.empty())
                return missing(action, "text",
                               action == "send"
                                   ? R"(message(resource: "notify", action: "send", title: "Alert", text: "Something happened"))"
                                   : R"(message(resource: "notify", action: "alert", title: "Warning", text: "Something happened"))");
            auto title = text_member(input, "title");
            if (title.empty()) title = "Orvo";
            // One id serves the row and the alert's event, so whoever receives the event can match
            // it to the stored notification.
            auto id = core::new_uuid_v4();
            auto user = owner_user();
            if (action == "send") {
                auto row = db::create_notification(*store_, notification_row(id, user, "info", title, text, agent_id));
                if (!row)
                    return tool_result_error("Failed to send notification: " + row.error().to_string() +
                                             ". Do not retry — this is a database error.");
                return tool_result_ok("Notification sent: " + text);
            }
            auto row =
                db::create_notification_if_absent(*store_, notification_row(id, user, "warning", title, text, agent_id));
            // Only a warning, because an alert should still reach a listener when the database
            // can't take the row. Returning here would drop the event as well.
            if (!row)
                log().warn("alert: could not persist notification row; broadcasting anyway",
                           {{"error", row.error().to_string()}});
            // Raised after the write, so a listener that looks up the id finds the row if the
            // write succeeded. Without a sink the alert consists of the row alone, and the answer
            // to the caller is the same.
            if (events_) {
                json event = {{"id", id},
                              {"type", "warning"},
                              {"kind", "alert"},
                              {"title", title},
                              {"body", text},
                              {"agentId", agent_id ? json(*agent_id) : json(nullptr)}};
                // The agentId member is present even without an agent, as null, so a listener can
                // rely on the key. The event is moved and must not be read after this call.
                events_("notification", std::move(event));
            }
            return tool_result_ok("Alerted the owner: " + title);
        }
        // Nothing is spoken here; the caller is told which call of the os tool to make.
        if (action == "speak")
            return tool_result_error(
                R"(speak has moved to the os tool: os(resource: "tts", action: "speak", text: "..."))");
        if (action == "dnd_status") {
            // A probe given at construction replaces the desktop query; otherwise each call runs
            // the command again, so the answer follows a change of the setting.
            auto raw = dnd_ ? dnd_() : read_show_banners_setting();
            if (!raw)
                return tool_result_error("Failed to read DND status: " + raw.error() +
                                         ". Do not retry — this is a system error.");
            // Banners hidden is the desktop's do-not-disturb.
            json status = {{"dnd_enabled", *raw == "false"}, {"raw", *raw}};
            // The meaning is inverted: raw "false", banners hidden, reports dnd_enabled true,
            // while "true" or any other text reports false. The replace handler matters because
            // the raw text comes from outside, and the default one would throw on invalid UTF-8.
            return tool_result_ok(status.dump(2, ' ', false, json::error_handler_t::replace));
        }
        return tool_result_error("Unknown action '" + action +
                                 "' for notify resource. Available: send, alert, speak, dnd_status");
    }

    // Sending finishes in its own branch. The three reading actions only pick a query kind and a
    // value, then share the same two sources at the end.
    ToolResult sms(const std::string& action, const json& input) const {
        if (action == "send") {
            constexpr std::string_view example =
                R"(message(resource: "sms", action: "send", phone: "+15551234567", text: "Hello!"))";
            // The text is checked first, so a call that lacks both members hears about the text,
            // and about the phone at the next try.
            if (text_member(input, "text").empty()) return missing("send", "text", example);
            if (text_member(input, "phone").empty()) return missing("send", "phone", example);
            return send_phone_text(text_member(input, "phone"), text_member(input, "text"));
        }
        SmsQuery query{};
        std::string value;
        if (action == "conversations") {
            // Listing conversations needs no value, so it stays empty. The other two kinds require
            // one and never reach the sources without it.
            query = SmsQuery::Conversations;
        } else if (action == "read") {
            query = SmsQuery::Read;
            value = text_member(input, "phone");
            if (value.empty())
                return missing("read", "phone", R"(message(resource: "sms", action: "read", phone: "+15551234567"))");
        } else if (action == "search") {
            query = SmsQuery::Search;
            value = text_member(input, "query");
            if (value.empty())
                return missing("search", "query", R"(message(resource: "sms", action: "search", query: "meeting"))");
        } else {
            return tool_result_error("Unknown action '" + action +
                                     "' for sms resource. Available: send, conversations, read, search");
        }
        // The phone first; without KDE Connect, a Messages history in the
        // home folder.
        if (auto read = read_phone_texts(query, value, limit_member(input))) return std::move(*read);
        // Reached only when read_phone_texts gave no result at all. If it gave one, that was
        // returned as it stood, so the results of the two sources are never merged.
        auto path = messages_db_path();
        if (!path)
            return tool_result_error(
                "Could not locate ~/Library/Messages/chat.db. Grant Full Disk Access to Orvo in System Settings > "
                "Privacy & Security.");
        // Takes the same query, value and clamped limit as the phone, so the request doesn't
        // change with the source that answers it.
        return run_sms_query(*path, query, value, limit_member(input));
    }

    std::shared_ptr<db::Store> store_;
    MessageEventSink events_;
    DndProbe dnd_;
};

}  // namespace

// Returns the setting as the command prints it, without turning it into a bool. The error side
// holds the reason as text, either that the command could not be run or what it wrote to its error
// output.
std::expected<std::string, std::string> read_show_banners_setting() {
    core::ProcessOptions opts;
    opts.program = "gsettings";
    opts.args = {"get", "org.gnome.desktop.notifications", "show-banners"};
    // The tool call waits for this command, so the limit keeps a hanging one from blocking the
    // agent for longer than ten seconds.
    opts.timeout = std::chrono::seconds(10);
    auto r = core::run_process(opts);
    if (!r) return std::unexpected(r.error().message());
    // The command ran but did not end well, so its error output is the explanation. Its standard
    // output is ignored in that case.
    if (!r->exited_ok()) return std::unexpected(std::string(core::trim_unicode(core::to_utf8_lossy(r->stderr_text))));
    // The trim is needed for the comparison in notify: the command ends its output with a newline,
    // and "false\n" would not equal "false", so do-not-disturb would be reported as off.
    return std::string(core::trim_unicode(core::to_utf8_lossy(r->stdout_text)));
}

// A null store gives a null tool, which the caller has to check for before registering it. An
// empty sink or probe is accepted.
std::shared_ptr<Tool> make_message_tool(std::shared_ptr<db::Store> store, MessageEventSink events, DndProbe dnd) {
    if (!store) return nullptr;
    return std::make_shared<MessageTool>(std::move(store), std::move(events), std::move(dnd));
}

}  // namespace orvo::tools
