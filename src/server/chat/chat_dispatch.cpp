#include "server/chat/chat_dispatch.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "agent/definitions/agent_activation.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "core/encoding.h"
#include "core/json_reader.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/agent_queries.h"
#include "qapp/plugins/plugin_slash_commands.h"
#include "server/attachments/frame_attachments.h"
#include "server/attachments/inbound_attachments.h"
#include "server/chat/chat_install_code.h"
#include "server/chat/chat_queue.h"
#include "server/chat/chat_run.h"
#include "server/chat/credential_redaction.h"
#include "server/chat/mention_delegation.h"
#include "server/chat/prompt_image_file.h"
#include "server/chat/prompt_lines.h"
#include "server/chat/running_stop.h"
#include "server/chat/session_command_parse.h"
#include "server/chat/session_commands.h"
#include "server/runs/event_hub.h"
#include "tools/session_agent.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {
namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::ws");
    return l;
}

std::string text_member(const json& data, std::string_view name, std::string fallback) {
    auto it = data.find(name);
    if (it != data.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

// The number of uploaded files the frame names: the whole list when every
// entry has the shape of an attachment record, else none.
std::size_t attachment_count(const json& data) {
    auto it = data.find(wire::frames::chat::attachments);
    if (it == data.end() || !it->is_array()) return 0;
    auto text = [](const json& a, const char* k, bool required) {
        auto f = a.find(k);
        if (f == a.end() || f->is_null()) return !required;
        return f->is_string();
    };
    auto count = [](const json& a, const char* k, bool required) {
        auto f = a.find(k);
        if (f == a.end() || f->is_null()) return !required;
        return f->is_number_unsigned() || (f->is_number_integer() && f->get<std::int64_t>() >= 0);
    };
    for (const auto& a : *it) {
        if (!a.is_object()) return 0;
        if (!text(a, "fileId", true) || !text(a, "filename", true) || !text(a, "mimeType", true) ||
            !count(a, "size", true) || !text(a, "url", true) || !text(a, "thumbnailUrl", false) ||
            !count(a, "width", false) || !count(a, "height", false)) {
            return 0;
        }
        if (auto d = a.find("duration"); d != a.end() && !d->is_null() && !d->is_number()) return 0;
    }
    return it->size();
}

// [begin, end) byte ranges of the white-space separated words of `text`.
std::vector<std::pair<std::size_t, std::size_t>> split_words(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> words;
    std::size_t i = 0;
    std::optional<std::size_t> start;
    while (i < text.size()) {
        char32_t cp = 0;
        auto len = core::decode_utf8_char(text, i, cp);
        bool space = len != 0 && core::is_unicode_space(cp);
        if (len == 0) len = 1;  // an invalid byte belongs to its word
        if (space && start) {
            words.emplace_back(*start, i);
            start.reset();
        } else if (!space && !start) {
            start = i;
        }
        i += len;
    }
    if (start) words.emplace_back(*start, text.size());
    return words;
}

// The media type of an image file named by its extension, none for other names.
std::optional<std::string> image_media_type(std::string_view word) {
    auto component = word;
    while (component.size() > 1 && component.back() == '/') component.remove_suffix(1);
    if (auto slash = component.rfind('/'); slash != std::string_view::npos) component.remove_prefix(slash + 1);
    auto dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string ext(component.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png" || ext == "gif" || ext == "bmp" || ext == "webp" || ext == "tiff") return "image/" + ext;
    return std::nullopt;
}

// The folder the user chose for the conversation: an absolute path of an
// existing folder, links resolved; empty when the frame names none or the
// text is no such folder (logged).
std::filesystem::path chosen_working_folder(const json& data, std::string_view member, const std::string& session_id) {
    const std::string text = text_member(data, member, "");
    if (text.empty()) return {};
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder(text);
    fs::path resolved;
    if (core::validate_utf8(text) && text.find('\0') == std::string::npos && folder.is_absolute())
        resolved = fs::canonical(folder, ec);
    if (resolved.empty() || ec || !fs::is_directory(resolved, ec)) {
        log().warn("chat working folder is not an absolute path of a folder, left out", {{"session_id", session_id}});
        return {};
    }
    return resolved;
}

// The prompt's lines tidied, joined again and the whole trimmed.
std::string tidy_lines(std::string_view text) {
    std::string out;
    PromptLines lines(text);
    for (bool first = true; auto line = lines.next(); first = false) {
        if (!first) out += '\n';
        out += *line;
    }
    return std::string(core::trim_unicode(out));
}

}  // namespace

PromptImages take_prompt_images(std::string_view prompt) {
    PromptImages result;
    auto words = split_words(prompt);
    std::vector<std::string_view> taken;
    for (auto [begin, end] : words) {
        auto word = prompt.substr(begin, end - begin);
        auto media_type = image_media_type(word);
        if (!media_type) continue;
        auto bytes = read_prompt_image_file(word, *media_type);
        if (!bytes) continue;
        result.images.push_back(ai::ImageContent{std::move(*media_type), core::encode_base64(*bytes)});
        taken.push_back(word);
    }
    if (taken.empty()) {
        result.prompt = std::string(prompt);
        return result;
    }
    // Only whole words are removed: a taken "a.png" leaves "data.png" alone.
    std::string rest;
    std::size_t copied = 0;
    for (auto [begin, end] : words) {
        auto word = prompt.substr(begin, end - begin);
        if (std::find(taken.begin(), taken.end(), word) == taken.end()) continue;
        rest.append(prompt.substr(copied, begin - copied));
        copied = end;
    }
    rest.append(prompt.substr(copied));
    result.prompt = tidy_lines(rest);
    if (result.prompt.empty()) result.prompt = "What's in this image?";
    return result;
}

namespace {

// An agent's own session: a session of that agent keeps its key, anything
// else goes to the agent's session for the channel.
std::string chat_session_key(const std::string& session_id, const std::string& agent_id, const std::string& channel) {
    if (!agent_id.empty() && !session_id.starts_with("agent:" + agent_id + ":")) {
        return agent_session_key(agent_id, channel);
    }
    return session_id;
}

// Stores the message in the session; without a session manager (a build
// without the runner) there is nowhere to store it and nothing is refused.
types::Result<void> store_mentioning_message(const ChatDispatchParts& parts, const std::string& key,
                                             const std::string& user_id, const std::string& prompt) {
    if (!parts.runs.sessions) return {};
    return store_user_message(*parts.runs.sessions, key, user_id, prompt);
}

// The acknowledgement of a message of the session.
json chat_ack(const std::string& session_id) {
    return json(wire::answers::ChatAckFrameData{.session_id = session_id, .status = "accepted"});
}

// A paused agent (one missing from the loaded agents) is woken for the chat.
void wake_paused_agent(const ChatDispatchParts& parts, const std::string& agent_id) {
    if (agent_id.empty() || !parts.runs.active_agents || !parts.runs.store) return;
    auto announce = [&](const agent::ActivatedAgent& a) {
        if (parts.runs.hub)
            parts.runs.hub->broadcast_event(
                "agent_activated", json(wire::answers::AgentActivatedFrameData{.agent_id = a.id, .name = a.name}));
        log().info("auto-activated paused agent for chat", {{"agent_id", a.id}, {"name", a.name}});
    };
    auto woken =
        agent::activate_agent(*parts.runs.store, parts.runs.active_agents.get(), agent_id, agent::ActivationMode::wake, announce);
    if (!woken && !woken.error().is(types::CoreError::Kind::NotFound)) {
        log().warn("paused agent not woken for chat", {{"agent_id", agent_id}, {"error", woken.error().to_string()}});
    }
}

}  // namespace

void dispatch_chat(const ChatDispatchParts& parts, const json& frame, ChatSource source) {
    static const json empty = json::object();
    auto it = frame.find(wire::frames::chat::data);
    const json& data = it != frame.end() && it->is_object() ? *it : empty;

    namespace in = wire::frames::chat;
    auto prompt = text_member(data, in::prompt, "");
    auto session_id = text_member(data, in::session_id, "default");
    auto system = text_member(data, in::system, "");
    auto user_id = text_member(data, in::user_id, "");
    auto channel = text_member(data, in::channel, "web");
    auto agent_id = text_member(data, in::agent_id, "");
    // A conversation under an agent's session key ("agent:{id}:...") is that
    // agent's also when the frame names no agent: its runs get the agent's
    // own tools and settings.
    if (agent_id.empty()) agent_id = tools::session_agent_id(session_id, false).value_or("");
    auto scope = text_member(data, in::scope, "");
    // The prompt itself is never logged: it may carry credentials.
    log().debug("dispatch_chat called", {{"session_id", session_id},
                                         {"prompt_len", prompt.size()},
                                         {"channel", channel},
                                         {"attachments", attachment_count(data)}});

    // "chat_ack" is the first frame the client gets for every message; for
    // one that goes on to a run or to the mentioned agents it is sent only
    // once the message is stored, so that nothing acknowledged is lost.
    auto ack = [&] {
        if (parts.runs.hub) parts.runs.hub->broadcast_event("chat_ack", chat_ack(session_id));
    };
    auto refuse_unstored = [&](const types::CoreError& error) {
        log().warn("failed to store the chat message", {{"session_id", session_id}, {"error", error.to_string()}});
        if (parts.runs.hub) {
            parts.runs.hub->broadcast_event("chat_error", json{{"error", "failed to store message: " + error.to_string()},
                                                          {"session_id", session_id}});
        }
    };

    auto answer_command = [&](const std::string& reply) {
        if (parts.runs.hub) {
            parts.runs.hub->broadcast_event("chat_stream", json{{"session_id", session_id}, {"content", reply}});
            parts.runs.hub->broadcast_event("chat_complete", json{{"session_id", session_id}});
        }
    };
    // An install code typed in the interface is installed, not chatted
    // about; channels answer codes before a message gets here.
    if (source == ChatSource::interface &&
        take_chat_install_code(parts.install_services, parts.runs.hub, prompt, session_id, tools::CodeSource::interface))
        return;

    // A plugin's slash command, then a session command, is answered here:
    // nothing is stored, no run starts.
    if (!prompt.empty() && prompt.front() == '/') {
        if (auto reply = qapp::run_plugin_slash_command(parts.runs.plugin_store, prompt, session_id)) {
            ack();
            answer_command(*reply);
            return;
        }
    }
    if (!prompt.empty() && prompt.front() == '/' && parse_session_command(prompt)) {
        ack();
        if (auto reply = handle_session_command(parts.commands, prompt, session_id, agent_id, channel))
            answer_command(*reply);
        return;
    }

    // Images named by file path in the prompt: only the user's own window
    // may have files of this machine read.
    std::vector<ai::ImageContent> images;
    if (source == ChatSource::interface) {
        auto taken = take_prompt_images(prompt);
        if (!taken.images.empty()) {
            log().info("extracted images from prompt", {{"count", taken.images.size()}});
            prompt = std::move(taken.prompt);
            images = std::move(taken.images);
        }
    }
    take_frame_attachments(attachment_services(parts.runs.store, parts.cloud_api_url, parts.ravik_url), data, prompt,
                           images);

    // A secret typed after a credential command goes no further.
    if (auto masked = redact_credential_command(prompt)) prompt = std::move(*masked);

    if (core::trim_unicode(prompt).empty()) {
        ack();
        log().warn("dispatch_chat: empty prompt, rejecting");
        if (parts.runs.hub) parts.runs.hub->broadcast_event("chat_error", json{{"error", "empty prompt"}, {"session_id", session_id}});
        return;
    }

    auto session_key = chat_session_key(session_id, agent_id, channel);
    log().debug("[THREAD-DEBUG] dispatch_chat final session_key",
                {{"session_key", session_key}, {"agent_id", agent_id}, {"channel", channel}});

    // "stop" while this conversation's run works reaches that run, which
    // finds it stored in the conversation.
    if (images.empty() &&
        deliver_stop_to_running_run(parts.runs.run_registry.get(), parts.runs.sessions.get(), session_key, user_id, prompt)) {
        ack();
        wake_paused_agent(parts, agent_id);
        return;
    }

    // A message that mentions other agents goes to them instead of a run.
    // Only a run stores the user's message, so it is stored here, in the
    // session the delegates' answers are added to: the conversation keeps
    // what was asked next to what was answered.
    if (auto mentions = collect_mentions(prompt, agent_id); !mentions.empty()) {
        if (auto stored = store_mentioning_message(parts, primary_session_key(agent_id, channel), user_id, prompt);
            !stored) {
            refuse_unstored(stored.error());
            return;
        }
        ack();
        wake_paused_agent(parts, agent_id);
        spawn_delegate_mentions(std::move(mentions), parts.runs, std::move(prompt), std::move(user_id),
                                std::move(channel), std::move(agent_id));
        return;
    }

    // Any other message waits for its run in the queue, which keeps it
    // until the run has stored it.
    std::optional<std::string> queued;
    if (parts.runs.store) {
        auto id = queue_user_message(*parts.runs.store, session_key, user_id, prompt, images);
        if (!id) {
            refuse_unstored(id.error());
            return;
        }
        queued = std::move(*id);
    }
    ack();
    wake_paused_agent(parts, agent_id);

    // The context is written out again only within the reader's nesting
    // limit: the writer recurses once per level.
    std::optional<std::string> context;
    if (auto c = data.find(in::context); c != data.end() && !c->is_null()) {
        if (c->is_string()) {
            context = c->get<std::string>();
        } else if (core::json_depth_within(*c, core::JsonReader::max_depth)) {
            context = "App context: " + core::dump_json(*c);
        } else {
            log().warn("chat context nested too deeply, left out", {{"session_id", session_id}});
        }
    }

    auto req = agent_chat_request(parts.runs.store.get(), std::move(agent_id), std::move(session_key), std::move(channel));
    req.prompt = std::move(prompt);
    req.system = std::move(system);
    req.user_id = std::move(user_id);
    req.images = std::move(images);
    req.context = std::move(context);
    if (!scope.empty()) req.scope = std::move(scope);
    req.origin = source == ChatSource::interface ? tools::Origin::User : tools::Origin::Comm;
    // Only the user's own window chooses a folder of this machine.
    if (source == ChatSource::interface)
        req.working_folder = chosen_working_folder(data, wire::frames::chat::working_folder, session_id);
    req.queued_message_id = std::move(queued);
    parts.runs.start(std::move(req));
}

void dispatch_rewrite(const ChatDispatchParts& parts, const json& frame) {
    static const json empty = json::object();
    auto it = frame.find(wire::frames::rewrite::data);
    const json& data = it != frame.end() && it->is_object() ? *it : empty;
    namespace in = wire::frames::rewrite;
    auto session_id = text_member(data, in::session_id, "default");
    auto channel = text_member(data, in::channel, "web");
    auto agent_id = text_member(data, in::agent_id, "");
    log().info("dispatch_rewrite called", {{"session_id", session_id}, {"channel", channel}});
    if (parts.runs.hub) parts.runs.hub->broadcast_event("chat_ack", chat_ack(session_id));

    auto session_key = chat_session_key(session_id, agent_id, channel);
    // Only a conversation that ends with the user's message has a question
    // left to answer.
    bool answerable = false;
    if (auto sessions = parts.runs.sessions) {
        if (auto id = sessions->session_id_for_key(session_key)) {
            if (auto rows = agent::get_session_messages(*sessions, *id); rows && !rows->empty()) {
                answerable = rows->back().role == "user";
            }
        }
    }
    if (!answerable) {
        if (parts.runs.hub) {
            parts.runs.hub->broadcast_event("chat_error", json{{"error", "nothing to answer"}, {"session_id", session_id}});
        }
        return;
    }

    auto req = agent_chat_request(parts.runs.store.get(), std::move(agent_id), std::move(session_key), std::move(channel));
    req.origin = tools::Origin::User;
    req.working_folder = chosen_working_folder(data, in::working_folder, session_id);
    parts.runs.start(std::move(req));  // an empty prompt: the stored conversation is answered
}

}  // namespace orvo::server
