/*
 * Sends an agent run's answer to a channel conversation while the run goes on, and closes it with
 * a final message. Text gathers in a segment with its own id: Stream messages carry the new parts,
 * and a Message with the same id carries the whole segment when a tool starts or the run finishes.
 * Approval prompts and questions are recorded as pending under the session key and sent as
 * messages of their own. mu_ guards the segment's state, and holding it while sending keeps text
 * and tool activity in order.
 */
#include "server/channels/channel_reply.h"

#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "comm/comm_plugin_manager.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "server/channels/comm_attachments.h"
#include "server/channels/comm_reply.h"
#include "server/chat/pending_prompts.h"
#include "server/chat/reply_text.h"

namespace orvo::server {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::chat_dispatch");
    return l;
}

// The line that tells who answers: what crosses the wire is the name only.
const core::Logger& identity_log() {
    static const core::Logger l("orvoai_identity");
    return l;
}

// The least time between two Stream messages sent by text().
constexpr auto kStreamFlush = std::chrono::milliseconds(25);
constexpr std::size_t kResultChars = 4000;

}  // namespace

std::string approval_prompt_text(std::string_view tool) {
    return "Approval needed: I want to run `" + std::string(tool) + "`. Reply Approve, Approve always, or Deny.";
}

// The first segment id is made here, so a tool that starts before any text already has a stream id
// to carry.
ChannelReplyStream::ChannelReplyStream(ReplyTarget target, ChannelReplyServices services, std::string session_key,
                                       std::string sender_name)
    : target_(std::move(target)),
      services_(std::move(services)),
      session_key_(std::move(session_key)),
      sender_name_(std::move(sender_name)),
      segment_id_(core::new_uuid_v4()) {}

void ChannelReplyStream::send(std::string id, std::string content, comm::CommMessageType type) {
    send_comm_message(std::move(id), std::move(content), target_, {services_.manager.get(), services_.providers.get()},
                      {}, sender_name_, type);
}

void ChannelReplyStream::typing(bool on, std::optional<std::string> status) {
    if (!services_.manager) return;
    (void)services_.manager->send_typing(target_.conversation_id, on, std::move(status));
}

void ChannelReplyStream::text(std::string_view delta, bool separator) {
    std::lock_guard lk(mu_);
    // The separator goes into the streamed part only, not into segment_text_. Added before the
    // placeholder test, it waits for the next real delta when this one is dropped.
    if (separator) segment_unsent_ += "\n\n";
    if (is_working_placeholder(delta)) return;
    segment_unsent_ += delta;
    segment_text_ += delta;
    const auto now = std::chrono::steady_clock::now();
    // Held text goes out with a later delta or in finish(). For deltas at 0, 10 and 30 ms, the
    // first is sent at once, the second is held and the third sends both.
    if (last_flush_ && now - *last_flush_ < kStreamFlush) return;
    send(segment_id_, segment_unsent_, comm::CommMessageType::Stream);
    segment_unsent_.clear();
    last_flush_ = now;
    streamed_ = true;
}

void ChannelReplyStream::tool_start(const std::string& label, const std::string& tool, const std::string& tool_id,
                                    std::string request) {
    {
        std::lock_guard lk(mu_);
        // Text before the tool is closed as a whole Message, which covers the unsent part too, so
        // that part is cleared rather than streamed. The new id makes the text after the tool a
        // segment of its own.
        if (!core::trim_unicode(segment_text_).empty()) {
            send(segment_id_, strip_working_placeholders(segment_text_), comm::CommMessageType::Message);
            segment_text_.clear();
            segment_unsent_.clear();
            segment_id_ = core::new_uuid_v4();
            // Counts as a flush, so the new segment's first delta is held if it comes within the
            // gap.
            last_flush_ = std::chrono::steady_clock::now();
            streamed_ = true;
        }
        ToolActivity a;
        a.content = label;
        // Read after the segment may have been closed above, so the activity carries the id that
        // the following text will use.
        a.stream_id = segment_id_;
        a.phase = "start";
        a.tool = tool;
        a.tool_id = tool_id;
        a.request = std::move(request);
        send_tool_activity(std::move(a), target_, {services_.manager.get(), services_.providers.get()},
                           sender_name_);
    }
    // Called outside the lock, as it touches no segment state.
    typing(true, label);
}

void ChannelReplyStream::tool_result(std::string_view content, std::string outcome, const std::string& tool,
                                     const std::string& tool_id, bool is_error) {
    std::lock_guard lk(mu_);
    ToolActivity a;
    // Trimmed before it is cut, so outer whitespace does not use up the limit, which counts
    // characters and not bytes.
    a.content = std::string(core::truncate_utf8_chars(core::trim_unicode(content), kResultChars));
    a.outcome = std::move(outcome);
    // The same id as at the tool's start, unless another tool start closed a segment in between.
    a.stream_id = segment_id_;
    a.phase = "result";
    a.tool = tool;
    a.tool_id = tool_id;
    a.is_error = is_error;
    send_tool_activity(std::move(a), target_, {services_.manager.get(), services_.providers.get()}, sender_name_);
}

void ChannelReplyStream::approval(const std::string& request_id, const std::string& tool) {
    // With any value but 1 nothing is recorded and no prompt is sent.
    if (target_.approval_prompts != 1) return;
    // Recorded before the prompt is sent, so that a quick answer finds its request; the requester
    // is stored with it.
    if (services_.pending_approvals)
        services_.pending_approvals->put(session_key_, PendingRequest{request_id, target_.requester});
    std::map<std::string, std::string> metadata;
    metadata["kind"] = "approval";
    metadata["request_id"] = request_id;
    // Metadata values are strings, so the widget list travels as dumped JSON. Its options are the
    // three answers that approval_prompt_text names.
    metadata["widgets"] =
        nlohmann::json::array(
            {{{"multiSelect", false}, {"options", {"Approve", "Approve always", "Deny"}}, {"type", "options"}}})
            .dump();
    send_comm_message(core::new_uuid_v4(), approval_prompt_text(tool), target_,
                      {services_.manager.get(), services_.providers.get()}, std::move(metadata), sender_name_,
                      comm::CommMessageType::Message);
    // The run now waits for a person, so the typing sign is turned off.
    typing(false);
}

void ChannelReplyStream::ask(const std::string& request_id, const std::string& prompt,
                             const nlohmann::json* widgets) {
    // Unlike approvals, questions do not depend on approval_prompts. The request is again recorded
    // before it is sent.
    if (services_.pending_asks) services_.pending_asks->put(session_key_, PendingRequest{request_id, target_.requester});
    std::map<std::string, std::string> metadata;
    metadata["kind"] = "ask";
    metadata["request_id"] = request_id;
    // A JSON null counts as no widgets, so the key is left out instead of holding "null".
    if (widgets && !widgets->is_null()) metadata["widgets"] = widgets->dump();
    send_comm_message(core::new_uuid_v4(), prompt, target_, {services_.manager.get(), services_.providers.get()},
                      std::move(metadata), sender_name_, comm::CommMessageType::Message);
    typing(false);
}

// A failed send is logged and not passed on, so finish() still sends the final message after a
// failed stream flush.
void ChannelReplyStream::route(comm::CommMessage message, std::string_view failure) {
    if (auto sent = send_to_channel_provider(target_.provider, std::move(message), services_.manager.get(),
                                             services_.providers.get());
        !sent)
        log().warn(failure, {{"error", sent.error().to_string()}});
}

void ChannelReplyStream::finish(const FinalReply& run) {
    typing(false);
    std::lock_guard lk(mu_);
    // Done before the blank test, so a segment this leaves blank is handled as one without text.
    strip_local_image_links(segment_text_);
    // The run's files go only to cloud conversations.
    const auto attachments = [&] {
        return target_.provider == cloud_provider_id
                   ? send_comm_attachments(run.artifacts, services_.manager.get(), services_.plugins.get())
                   : std::vector<comm::Attachment>{};
    };
    // Also true when a tool start closed the last segment and no text followed; that text has
    // already gone out, and only files can remain to be sent.
    if (core::trim_unicode(segment_text_).empty()) {
        auto files = attachments();
        if (files.empty()) {
            log().warn("comm reply skipped: empty response from agent",
                       {{"topic", target_.topic}, {"conv_id", target_.conversation_id}});
            return;
        }
        log().info("sending comm attachments (no text response)",
                   {{"topic", target_.topic}, {"conv_id", target_.conversation_id}, {"attachment_count", files.size()}});
        auto m = reply_message(core::new_uuid_v4(), {}, target_, {}, sender_name_, comm::CommMessageType::Message);
        m.attachments = std::move(files);
        route(std::move(m), "failed to send comm attachments");
        return;
    }
    identity_log().info("RESPONSE: agent reply \xE2\x80\x94 attaching ONLY senderName (no agent id on the wire)",
                        {{"agent_id", run.agent_id},
                         {"agent_display_name", sender_name_},
                         {"reply_topic", target_.topic},
                         {"reply_conv", target_.conversation_id},
                         {"response_len", run.response_len}});
    auto files = attachments();
    // Sends what the flush gap held back, so that the streamed parts are complete before the
    // closing Message.
    if (!segment_unsent_.empty()) {
        route(reply_message(segment_id_, std::move(segment_unsent_), target_, {}, sender_name_,
                            comm::CommMessageType::Stream),
              "failed to send comm stream flush");
        // A moved-from string has an unspecified value; clearing it makes it empty again.
        segment_unsent_.clear();
        streamed_ = true;
    }
    log().info("sending comm reply (final segment message)",
               {{"topic", target_.topic},
                {"conv_id", target_.conversation_id},
                {"segment_len", segment_text_.size()},
                {"attachment_count", files.size()},
                {"streamed", streamed_}});
    // Has the id of the segment's Stream messages and carries its whole text, not just the last
    // part.
    auto m = reply_message(segment_id_, strip_working_placeholders(segment_text_), target_, {}, sender_name_,
                           comm::CommMessageType::Message);
    m.attachments = std::move(files);
    route(std::move(m), "failed to send comm reply");
}

// The target, key and name are copied into the sink, so the arguments need not outlive this call.
// The services are filled by position and must follow the order of ChannelReplyServices' fields.
std::unique_ptr<ReplySink> channel_reply_sink(const RunStarter& starter, const ReplyTarget& target,
                                              const std::string& session_key, const std::string& sender_name) {
    return std::make_unique<ChannelReplyStream>(
        target,
        ChannelReplyServices{starter.comm_plugins, starter.channel_providers, starter.comm_pending_approvals,
                             starter.comm_pending_asks, starter.plugin_store},
        session_key, sender_name);
}

}  // namespace orvo::server
