/*
 * Stores notifications about workflow runs and announces them to connected listeners through the
 * event hub. The failure and approval notices build their texts and ids and pass through one
 * helper, which adds the link to the run and calls notify_owner. That function writes the record
 * first and broadcasts only after the write succeeded, so no event refers to a record that was not
 * stored. A failed write is returned by notify_owner, but the two workflow notices only log it, so
 * their callers go on undisturbed.
 */
#include "server/workflows/workflow_notifications.h"

#include <nlohmann/json.hpp>

#include "core/json_null.h"
#include "core/log.h"
#include "core/time.h"
#include "db/notification_queries.h"
#include "db/profile_queries.h"
#include "server/runs/event_hub.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::workflow_manager");
    return l;
}

}  // namespace

// The record is announced as unread, hence the fixed null. A negative time is raised to 0: -5
// becomes 0.
nlohmann::json notification_created_data(const db::Notification& n, std::int64_t created_at) {
    // The parentheses matter: with braces, nlohmann::json can take the value as a list and wrap it
    // in an array.
    return nlohmann::json(wire::answers::NotificationCreatedFrameData{.action_url = core::text_or_null(n.action_url),
                                                                      .agent_id = core::text_or_null(n.agent_id),
                                                                      .body = core::text_or_null(n.body),
                                                                      .created_at = created_at < 0 ? 0 : created_at,
                                                                      .id = n.id,
                                                                      .read_at = nlohmann::json(nullptr),
                                                                      .title = n.title,
                                                                      .type = n.type});
}

// The limit counts bytes, not characters, so text outside ASCII is cut after fewer characters.
std::string notification_body(std::string_view text) {
    constexpr std::size_t cut = 200;
    if (text.size() <= cut) return std::string(text);
    // Moves past UTF-8 continuation bytes (binary 10xxxxxx) so that no character is split. With a
    // two-byte character at bytes 199 and 200, the end goes from 200 to 201. Well-formed text thus
    // yields at most 203 bytes, and the size test stops the walk at the end of the text.
    std::size_t end = cut;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return std::string(text.substr(0, end));
}

// Builds one record and uses it for both the write and the event, so the two carry the same texts.
WorkflowResult<void> notify_owner(const db::Store& store, EventHub& hub, const OwnerNotice& notice) {
    auto user = db::ensure_local_user(store);
    // A user that cannot be read does not stop the notice.
    const std::string user_id = user ? *user : std::string();
    // The notice holds only views; the record copies them into strings of its own.
    db::Notification n{.id = std::string(notice.id),
                       .user_id = user_id,
                       .type = std::string(notice.type),
                       .title = std::string(notice.title),
                       .body = std::string(notice.body),
                       .action_url = notice.action_url.transform([](std::string_view v) { return std::string(v); }),
                       .icon = std::nullopt,
                       .agent_id = std::string(notice.agent_id)};
    // Renewing permits an id that already exists; otherwise the row is created as a new one.
    auto written = notice.renew ? db::upsert_notification(store, n) : db::create_notification(store, n);
    if (!written) return std::unexpected(WorkflowError::storage(written.error().to_string()));
    // The time comes from the written row, since the record built above has none set.
    hub.broadcast_event("notification_created", notification_created_data(n, written->created_at));
    return {};
}

namespace {

// One workflow notification of the owner `owner_id` about run `run_id`:
// written (renewed as unread when `renew`), then announced with the record
// as written. A failed write is logged and sends nothing.
void send_run_notification(const db::Store& store, EventHub& hub, std::string_view id, std::string_view type,
                           std::string_view title, std::string_view body, std::string_view owner_id,
                           std::string_view run_id, bool renew, std::string_view failure_log) {
    // Owner "a1" and run "r7" give "/a1/runs/r7". The string is a local because the notice only
    // views it, and it lives until notify_owner has returned.
    const std::string action = "/" + std::string(owner_id) + "/runs/" + std::string(run_id);
    // The fields are given by position and most are string views, so swapping two of them would
    // still compile; the order must stay that of OwnerNotice.
    if (auto ok = notify_owner(store, hub, OwnerNotice{id, type, title, body, action, owner_id, renew}); !ok)
        log().warn(failure_log, {{"run_id", std::string(run_id)}, {"error", ok.error().message()}});
}

}  // namespace

// The id is built from the run, giving a run one failure notice, which is created and not renewed.
// The failure text is shortened because it can be of any length.
void notify_workflow_failure(const db::Store& store, EventHub& hub, std::string_view owner_id,
                             std::string_view run_id, std::string_view name, std::string_view failure) {
    send_run_notification(store, hub, "wf-fail:" + std::string(run_id), "error", std::string(name) + " failed",
                          notification_body(failure), owner_id, run_id, false,
                          "failed to create workflow failure notification");
}

// Unlike the failure text, the display text is passed on whole.
void notify_workflow_approval(const db::Store& store, EventHub& hub, std::string_view agent_id,
                              std::string_view run_id, std::string_view binding, std::string_view display) {
    // A run parked again asks again: the row is renewed, unread.
    send_run_notification(store, hub, "wf-approval:" + std::string(run_id), "approval",
                          std::string(binding) + " needs your approval", display, agent_id, run_id, true,
                          "failed to create workflow approval notification");
}

}  // namespace orvo::server
