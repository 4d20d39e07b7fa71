#include "ai/providers/openai.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/http.h"
#include "ai/providers/openai_request.h"
#include "ai/providers/openai_stream.h"
#include "ai/secret_redaction.h"
#include "core/fs.h"
#include "core/json_write.h"
#include "core/log.h"
#include "types/environment.h"

namespace orvo::ai {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_ai::providers::openai");
    return l;
}

const core::Logger& dump_log() {
    static const core::Logger l("llm_dump");
    return l;
}

// Creates the missing folders of `dir`, each private to the user.
void create_private_dirs(const std::filesystem::path& dir) {
    std::filesystem::path cur;
    for (const auto& part : dir) {
        cur /= part;
        if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

// Request bodies hold the whole conversation: the dump folder and files are
// readable by the user alone.
// The folder ORVO_LLM_DUMP names for request bodies, when it names one.
std::optional<std::string> dump_folder() {
    auto dir = types::env_utf8("ORVO_LLM_DUMP");
    if (!dir || dir->empty() || *dir == "1") return std::nullopt;
    return dir;
}

void dump_body(const nlohmann::json& body, const PayloadBreakdown& b) {
    auto dir = dump_folder();
    if (!dir) return;
    const std::filesystem::path folder(*dir);
    create_private_dirs(folder);
    const auto file = folder / dump_file_name(body, b);
    if (auto w = core::write_file_atomic(file, core::dump_json(body, core::JsonStyle::indented), 0600); !w)
        dump_log().warn("could not write the request dump", {{"path", file.string()}, {"error", w.error().message()}});
}

}  // namespace

OpenAICompatibleProvider::OpenAICompatibleProvider(std::string api_key, std::string model, std::string base_url)
    : api_key_(std::move(api_key)),
      model_(std::move(model)),
      base_url_(std::move(base_url)),
      client_(build_streaming_client()) {}

std::shared_ptr<net::HttpClient> OpenAICompatibleProvider::client() const {
    std::shared_lock lk(client_mu_);
    return client_;
}

StreamResult OpenAICompatibleProvider::stream(const ChatRequest& req) {
    OpenAIBody built = build_openai_body(req, model_);
    if (built.skipped_orphans > 0) {
        log().debug("cleaned orphaned tool_calls from history", {{"skipped_orphans", built.skipped_orphans}});
    }
    const std::size_t message_count = (*built.body)["messages"].size();
    // Per-request lines are debug lines: at info level a busy program's log
    // would grow by them with every turn.
    log().debug("sending OpenAI request", {{"model", built.model}, {"messages", message_count}, {"tools", req.tools.size()}});

    if (dump_log().enabled(core::LogLevel::Debug) || dump_folder()) {
        const PayloadBreakdown b = payload_breakdown(built.body);
        dump_log().debug("LLM request payload breakdown", {{"tool_count", b.tool_count},
                                                           {"tools_chars", b.tools_chars},
                                                           {"tools_tok_est", b.tools_tok_est},
                                                           {"system_chars", b.system_chars},
                                                           {"system_tok_est", b.system_tok_est},
                                                           {"messages_chars", b.messages_chars},
                                                           {"total_chars", b.total_chars},
                                                           {"total_tok_est", b.total_tok_est},
                                                           {"top_tools", b.top_tools}});
        dump_body(built.body, b);
    }
    std::string text = core::dump_json(built.body);
    if (log().enabled(core::LogLevel::Debug)) log().debug("OpenAI request body", {{"body", text}});

    const std::string url = base_url_ + "/chat/completions";
    const std::string model = built.model;
    auto refused = [&](std::string_view what) {
        return std::unexpected(ProviderError::request(std::string(what) + " is not a valid header value (model: " +
                                                      model + " · " + url + ")"));
    };

    StreamExchange ex;
    ex.client = client();
    ex.request.method = "POST";
    // The caller's token ends the transfer, mid-stream included.
    if (req.cancel) ex.request.cancel = *req.cancel;
    ex.request.read_timeout = read_limit_;
    ex.request.url = url;
    if (!api_key_.empty()) {
        if (!is_valid_header_value(api_key_)) return refused("the API key");
        ex.request.headers.add("Authorization", "Bearer " + api_key_);
    }
    if (bot_id_) {
        if (!is_valid_header_value(*bot_id_)) return refused("the bot id");
        ex.request.headers.add("x-bot-id", *bot_id_);
    }
    if (lane_ && is_valid_header_value(*lane_)) ex.request.headers.add("x-lane", *lane_);
    if (req.run_context) {
        const RunContext& rc = *req.run_context;
        const std::pair<const char*, const std::string*> run_headers[] = {
            {"x-agent-id", &rc.agent_id},   {"x-run-id", &rc.run_id},   {"x-workflow-id", &rc.workflow_id},
            {"x-action-id", &rc.action_id}, {"x-step-id", &rc.step_id},
        };
        for (const auto& [name, value] : run_headers) {
            if (!value->empty() && is_valid_header_value(*value)) ex.request.headers.add(name, *value);
        }
    }
    ex.request.headers.add("Content-Type", "application/json");
    ex.request.body = std::move(text);

    // A base URL may carry a key in its query or user part: the texts show
    // it without.
    const std::string shown_url = request_secrets(ex.request).redact(url);
    ex.transport_error = [model, url = shown_url](const net::HttpError& e) {
        return ProviderError::request(e.message + " (model: " + model + " · " + url + ")");
    };
    ex.http_error = [model, url = shown_url](int status, std::string_view body, const HeaderLookup& headers) {
        log().warn("provider HTTP error", {{"status", status}, {"body", cut_for_log(body)}, {"url", url}, {"model", model}});
        return openai_http_error(status, body, model, url, retry_after_header(headers));
    };
    ex.rate_limit = [](const HeaderLookup& h) { return openai_rate_limit(h); };

    return run_stream_exchange(std::move(ex), [](std::function<bool(StreamEvent)> emit) {
        return std::make_unique<OpenAIStreamParser>(std::move(emit));
    });
}

std::shared_ptr<OpenAICompatibleProvider> new_openai_compatible_provider(std::string api_key, std::string model,
                                                                         std::string base_url) {
    return std::make_shared<OpenAICompatibleProvider>(std::move(api_key), std::move(model), std::move(base_url));
}

std::shared_ptr<OpenAICompatibleProvider> new_openai_provider(std::string api_key, std::string model,
                                                              std::string base_url) {
    if (base_url.empty()) base_url = openai_public_base_url;
    return new_openai_compatible_provider(std::move(api_key), std::move(model), std::move(base_url));
}

}  // namespace orvo::ai
