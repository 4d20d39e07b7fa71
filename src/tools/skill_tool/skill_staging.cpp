/*
 * Records a learned-skill write for the owner's decision instead of carrying it out: a pending row
 * first, then a stored notification and an event with the same content for the clients. Only the
 * row decides the outcome; once it is in, the later steps may fail and the reply still says
 * staged.
 */
#include "tools/skill_tool/skill_staging.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/uuid.h"
#include "db/agent_queries.h"
#include "db/notification_queries.h"
#include "db/profile_queries.h"
#include "db/task_queries.h"

namespace orvo::tools {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_tools::skill_tool");
    return l;
}

}  // namespace

ToolResult stage_learned_write(const db::Store* store, const SkillEventSink& events, const StagedSkillWrite& w) {
    if (!store) return tool_result_error("Staging unavailable: no store configured.");
    const std::string id = core::new_uuid_v4();
    // The content is a view into w, not a copy, so w has to outlive the insert. A write without
    // content stays none rather than becoming an empty text.
    db::NewPendingWrite row{.id = id,
                            .agent_id = w.agent_id,
                            .kind = "skill",
                            .action = w.action,
                            .target = w.target,
                            .content = w.content ? std::optional<std::string_view>(*w.content) : std::nullopt,
                            .gist = w.gist,
                            .target_hash = w.target_hash};
    if (auto r = db::insert_pending_write(*store, row); !r) {
        return tool_result_error("Failed to stage write: " + r.error().to_string() +
                                 ". Do not retry — this is a database error.");
    }

    // A failed user lookup leaves user_id empty, and an agent that is not found leaves the general
    // title; neither stops the call, because the row is already stored.
    std::string user_id;
    if (auto u = db::ensure_local_user(*store)) user_id = *u;
    std::string title = "An employee wants to learn something new";
    if (auto agent = db::get_agent(*store, w.agent_id); agent && *agent) {
        title = (*agent)->name + " wants to learn something new";
    }
    // Built from the row's fresh id, so two writes to the same skill get a notification each.
    const std::string notification_id = "learn:" + id;
    db::Notification n{.id = notification_id,
                       .user_id = user_id,
                       .type = "approval",
                       .title = title,
                       .body = w.gist,
                       .action_url = "/inbox",
                       .icon = std::nullopt,
                       .agent_id = w.agent_id};
    if (auto r = db::create_notification_if_absent(*store, n); !r) {
        log().warn("staged learned write: could not persist notification", {{"error", r.error().to_string()}});
    }
    // Sent even when storing the notification failed, with the same id, title and body, so
    // connected clients still hear of the write.
    if (events) {
        events("notification_created", nlohmann::json{{"id", notification_id},
                                                      {"type", "approval"},
                                                      {"title", title},
                                                      {"body", w.gist},
                                                      {"actionUrl", "/inbox"},
                                                      {"agentId", w.agent_id},
                                                      {"readAt", nullptr}});
    }
    return tool_result_ok("Staged for the owner's approval: " + w.gist +
                          ". NOTHING has been saved yet — the owner reviews this from their Inbox. Report it as "
                          "'staged for approval', never as 'saved'.");
}

}  // namespace orvo::tools
