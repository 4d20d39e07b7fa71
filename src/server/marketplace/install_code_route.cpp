/*
 * Carries out install codes in two ways: a code sent directly in a request body, and a marketplace
 * product whose code is fetched first. Both parse the code and hand it to the same helper, which
 * links the account for a connect code and runs the installer for other kinds. The direct way
 * answers with a status and a body only. The product way also sends its progress as events under
 * one session, and still returns a regular answer when the install itself fails.
 */
#include "server/marketplace/install_code_route.h"

#include <array>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/marketplace/marketplace_api.h"
#include "core/json_null.h"
#include "core/log.h"
#include "qapp/install_code.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;

json failure(std::string text) { return json{{"error", std::move(text)}}; }

struct KindTexts {
    std::string_view type;
    std::string_view status;
};

// Looks the kind up by its numeric value, so the rows must stay in the order of
// qapp::InstallCodeKind. These lower-case words go into the events, while the answer of
// submit_install_code uses the separate names of code_type_name ("workflow" here, "Work" there).
KindTexts kind_texts(qapp::InstallCodeKind kind) {
    static constexpr std::array<KindTexts, qapp::install_code_kind_count> texts = {{
        {"orvo", "Connecting to OrvoAI..."},
        {"skill", "Installing skill..."},
        {"workflow", "Installing workflow..."},
        {"agent", "Installing agent..."},
        {"kinn", "Joining kinn..."},
        {"plugin", "Installing plugin..."},
        {"app", "Installing app..."},
        {"collection", "Installing collection..."},
        {"connection", "Adding MCP connection..."},
    }};
    return texts[static_cast<std::size_t>(kind)];
}

// The kind's installer, an account link for a connect code.
std::expected<tools::InstallOutcome, tools::InstallError> carry_out(const InstallCodeParts& parts,
                                                                    qapp::InstallCodeKind kind,
                                                                    const std::string& code) {
    if (kind != qapp::InstallCodeKind::Connect) return tools::run_code_installer(parts.services, kind, code);
    // An empty `connect` function means accounts cannot be linked here; calling it unchecked would
    // throw std::bad_function_call.
    if (!parts.connect) return std::unexpected(tools::InstallError::not_connected("not connected to OrvoAI"));
    // Only success or failure of the link matters here: the returned bot id is not passed on, and
    // the outcome carries just a message.
    auto bot = parts.connect(code);
    if (!bot) return std::unexpected(tools::InstallError::failed(bot.error()));
    return tools::InstallOutcome{.message = "Connected to OrvoAI"};
}

}  // namespace

// Indexed by the kind's numeric value like kind_texts, so both tables must change together when a
// kind is added or moved.
std::string_view code_type_name(qapp::InstallCodeKind kind) {
    static constexpr std::array<std::string_view, qapp::install_code_kind_count> names = {
        "Orvo", "Skill", "Work", "Agent", "Kinn", "Plugin", "App", "Collection", "Connection"};
    return names[static_cast<std::size_t>(kind)];
}

std::pair<int, json> submit_install_code(const InstallCodeParts& parts, const json& body) {
    constexpr auto key = wire::redeem_code::code;
    // The order of the tests matters: `body` is const, and operator[] on a const object must not
    // be asked for a missing key, so contains() comes first. An empty string passes this test and
    // is left to the parser.
    if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return {400, failure("code is required")};
    const std::string sent = body[key].get<std::string>();
    auto code = qapp::parse_install_code(sent);
    if (!code) return {400, failure("invalid code format: " + sent)};
    const std::string text(code->text);
    auto done = carry_out(parts, code->kind, text);
    // Every failure of carry_out becomes a 500, including a connect code sent while no `connect`
    // function is set.
    if (!done) return {500, failure(done.error().message())};
    const auto& outcome = *done;
    return {200, json(wire::answers::RedeemCodeAnswer{.artifact_name = outcome.artifact_name,
                                                      .code = text,
                                                      .code_type = std::string(code_type_name(code->kind)),
                                                      .message = outcome.message,
                                                      .success = true})};
}

// Works in two phases. Until the code is parsed, a failure returns as an error and no event is
// sent. From "code_processing" on, the outcome is reported both by events and in the returned
// answer, so a failed install is a regular answer with success false.
CloudAnswer install_store_product(const InstallCodeParts& parts, const std::string& id) {
    using types::CoreError;
    if (!parts.services.store) return std::unexpected(CloudFailure(CoreError::internal("not connected to OrvoAI"), 409));
    auto client = comm::cloud_client_from_settings(*parts.services.store, parts.services.api_base_url);
    if (!client) return std::unexpected(cloud_client_failure(client.error()));
    auto product = comm::get_skill_detail(**client, id);
    if (!product) return std::unexpected(CoreError::internal("fetch product detail: " + product.error()));
    // A missing code and an empty one are treated alike, before the parser sees either.
    if (!product->code || product->code->empty())
        return std::unexpected(CoreError::internal("product has no install code"));
    auto code = qapp::parse_install_code(*product->code);
    if (!code) return std::unexpected(CoreError::internal("invalid code format: " + *product->code));

    // All events of this install carry this id, which is built from the product id alone: product
    // "42" gives "store-install-42", and installing it again gives the same session.
    const std::string session = "store-install-" + id;
    const std::string text(code->text);
    const auto texts = kind_texts(code->kind);
    // Without an event sink the install runs just the same, only silently.
    auto send = [&](std::string_view type, const json& data) {
        if (parts.services.events) parts.services.events(type, data);
    };
    send("code_processing", json(wire::answers::CodeProcessingFrameData{.session_id = session,
                                                                        .code = text,
                                                                        .code_type = std::string(texts.type),
                                                                        .status_message = std::string(texts.status),
                                                                        .interactive = true}));
    auto done = carry_out(parts, code->kind, text);
    // Starts out as success; only the failure branch below changes it.
    wire::answers::InstallProductAnswer answer{.agent_id = id, .success = true};
    if (done) {
        // Texts the installer left out pass through text_or_null, and a missing artifact type
        // falls back to the word of the code's kind, such as "skill".
        send("code_result", json(wire::answers::CodeResultFrameData{
                                .session_id = session,
                                .code = text,
                                .code_type = std::string(texts.type),
                                .success = true,
                                .artifact_name = core::text_or_null(done->artifact_name),
                                .message = done->message,
                                .artifact_id = core::text_or_null(done->artifact_id),
                                .artifact_type = done->artifact_type.value_or(std::string(texts.type)),
                                .needs_auth = done->needs_auth,
                                .interactive = true}));
    } else {
        static const core::Logger codes_log("orvo_server::codes");
        codes_log.warn("code handling failed", {{"code", text}, {"error", done.error().message()}});
        send("code_result", json(wire::answers::CodeResultFrameData{.session_id = session,
                                                                    .code = text,
                                                                    .code_type = std::string(texts.type),
                                                                    .success = false,
                                                                    .error = done.error().message(),
                                                                    .interactive = true}));
        // The caller learns of the failure too, not only the clients.
        answer.success = false;
        answer.error = done.error().message();
    }
    // Sent after success and failure alike, and after "code_result", so a listener sees the
    // session end in both cases.
    send("chat_complete", {{"session_id", session}});
    return json(answer);
}

}  // namespace orvo::server
