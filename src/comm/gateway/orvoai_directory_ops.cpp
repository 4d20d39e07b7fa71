// The gateway plugin's operations that go through the cloud's REST API
// rather than the gateway link.
#include "comm/cloud/cloud_client.h"
#include "comm/cloud/cloud_files.h"
#include "comm/cloud/kinn_api.h"
#include "comm/gateway/orvoai_plugin.h"
#include "comm/kinn/channel_ensure.h"

namespace orvo::comm {

namespace {

// A cloud call's answer as the plugin's result, each record reshaped by `map`.
template <class T, class Map>
auto mapped(CloudCall<std::vector<T>> answer, Map map) -> CommResult<std::vector<decltype(map(answer->front()))>> {
    if (!answer) return std::unexpected(CommError::other(std::move(answer.error())));
    // The element type is whatever `map` returns. The front() inside decltype is never evaluated,
    // so an empty answer does no harm: the loop runs zero times and the result is an empty vector,
    // not an error.
    std::vector<decltype(map(answer->front()))> out;
    out.reserve(answer->size());
    // `answer` was taken by value, so `map` may get its records as mutable references and move the
    // strings out instead of copying them.
    for (auto& item : *answer) out.push_back(map(item));
    return out;
}

// The same error translation as mapped(), for a call whose value already has the type the plugin
// returns.
template <class T>
CommResult<T> passed(CloudCall<T> answer) {
    if (!answer) return std::unexpected(CommError::other(std::move(answer.error())));
    return std::move(*answer);
}

// Empties the record it is given, so callers must not read that record again.
KinnSummary kinn_summary(Kinn& k) { return {std::move(k.kinn_id), std::move(k.kinn_name), std::move(k.description)}; }

}  // namespace

// The pointer handed out is a copy, so a call under way keeps its client alive when a later
// connect() puts another in its place.
CommResult<std::shared_ptr<CloudClient>> OrvoAIPlugin::rest_client() const {
    auto client = cloud_client();
    if (!client) return std::unexpected(CommError::not_connected());
    return client;
}

CommResult<Attachment> OrvoAIPlugin::upload_attachment(std::string_view filename, std::string_view mime_type,
                                                       std::string bytes) {
    auto client = rest_client();
    if (!client) return std::unexpected(client.error());
    return passed(upload_file(**client, std::move(bytes), filename, mime_type));
}

CommResult<std::vector<ChannelSummary>> OrvoAIPlugin::list_channels() {
    auto client = rest_client();
    if (!client) return std::unexpected(client.error());
    return mapped(list_bot_channels(**client), [](KinnChannel& c) {
        return ChannelSummary{std::move(c.channel_id), std::move(c.channel_name), std::move(c.kinn_id),
                              std::move(c.kinn_name)};
    });
}

CommResult<std::vector<KinnSummary>> OrvoAIPlugin::list_kinns() {
    auto client = rest_client();
    if (!client) return std::unexpected(client.error());
    return mapped(list_bot_kinns(**client), kinn_summary);
}

CommResult<KinnSummary> OrvoAIPlugin::get_kinn(std::string_view kinn_id) {
    auto client = rest_client();
    if (!client) return std::unexpected(client.error());
    // The `comm::` is needed: inside the class the bare name finds this method, which takes no
    // client, and hides the free function.
    auto kinn = passed(comm::get_kinn(**client, kinn_id));
    if (!kinn) return std::unexpected(kinn.error());
    return kinn_summary(*kinn);
}

CommResult<std::vector<ChannelMessage>> OrvoAIPlugin::list_channel_messages(std::string_view channel_id,
                                                                            std::uint64_t max_count) {
    auto client = rest_client();
    if (!client) return std::unexpected(client.error());
    return passed(fetch_channel_messages(**client, channel_id, message_limit(max_count)));
}

CommResult<std::vector<KinnAgent>> OrvoAIPlugin::list_kinn_agents(std::string_view kinn_id) {
    auto client = rest_client();
    if (!client) return std::unexpected(client.error());
    // Qualified for the same reason as in get_kinn().
    return mapped(comm::list_kinn_agents(**client, kinn_id, false), [](KinnAgentInfo& a) {
        return KinnAgent{std::move(a.id),   std::move(a.bot_id),   std::move(a.name),
                         std::move(a.slug), std::move(a.bot_name), std::move(a.bot_slug)};
    });
}

CommResult<std::vector<MemberSummary>> OrvoAIPlugin::list_channel_members(std::string_view channel_id) {
    auto client = rest_client();
    if (!client) return std::unexpected(client.error());
    return mapped(fetch_channel_members(**client, channel_id), [](ChannelMember& m) {
        // A member without an online state counts as offline, and a missing bot name becomes an
        // empty text.
        MemberSummary s{std::move(m.bot_id), m.bot_name.value_or(""), std::nullopt, m.is_online.value_or(false)};
        // An empty role is treated as no role: "admin" is kept, while "" leaves nullopt, so
        // readers need only one test.
        if (m.role && !m.role->empty()) s.role = std::move(m.role);
        return s;
    });
}

CommResult<std::string> OrvoAIPlugin::create_kinn_channel(std::string_view name,
                                                          std::optional<std::string> description) {
    auto client = rest_client();
    if (!client) return std::unexpected(client.error());
    // Taken after the client check, so a caller without a client fails at once instead of waiting
    // behind another's cloud call. It is held until the call has answered.
    std::lock_guard one_at_a_time(ensure_mu_);
    return passed(ensure_kinn_channel(**client, name, description));
}

}  // namespace orvo::comm
