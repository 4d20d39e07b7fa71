// What the kinn tool makes of the cloud's directory answers and of the
// model's input. The first byte picks the action; the rest is the tool input
// (a JSON text, up to the first newline) and the cloud's answer bodies
// (after it; for a send, the channel members and the Kinn's agents
// separated by a 0x1e byte), read with the strict records the gateway plugin
// uses. Every result is valid UTF-8; a listing prints one JSON entry per
// record; a send goes out at most once, only with mentions that name a
// member or agent, and never when none of the named ones resolved.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_decode.h"
#include "comm/cloud/kinn_records.h"
#include "fuzz_support.h"
#include "tools/kinn_tool/kinn_parts.h"

namespace fuzz = orvo::fuzz;
namespace comm = orvo::comm;
namespace kinn = orvo::tools::kinn;
using nlohmann::json;

namespace {

// A connected transport whose directory is what the bodies decoded to (a
// body that does not read is the cloud failing).
class DirectoryTransport final : public comm::CommPlugin {
public:
    std::string_view name() const override { return "orvoai"; }
    std::string_view version() const override { return "1.0.0"; }
    comm::CommResult<void> connect(comm::ConnectionSettings) override { return {}; }
    comm::CommResult<void> disconnect() override { return {}; }
    bool is_connected() const override { return true; }
    comm::CommResult<void> send(comm::CommMessage m) override {
        sent.push_back(std::move(m));
        return {};
    }
    comm::CommResult<void> subscribe(std::string_view) override { return {}; }
    comm::CommResult<void> unsubscribe(std::string_view) override { return {}; }
    comm::CommResult<void> register_agent(std::string_view, std::size_t) override { return {}; }
    comm::CommResult<void> deregister_agent(std::string_view) override { return {}; }
    void set_message_handler(comm::MessageHandler) override {}

    comm::CommResult<std::vector<comm::ChannelSummary>> list_channels() override {
        if (!channels) return std::unexpected(comm::CommError::other("decode response"));
        return *channels;
    }
    comm::CommResult<std::vector<comm::KinnAgent>> list_kinn_agents(std::string_view) override {
        if (!agents) return std::unexpected(comm::CommError::other("decode response"));
        return *agents;
    }
    comm::CommResult<std::vector<comm::MemberSummary>> list_channel_members(std::string_view) override {
        if (!members) return std::unexpected(comm::CommError::other("decode response"));
        return *members;
    }
    comm::CommResult<std::vector<comm::ChannelMessage>> list_channel_messages(std::string_view,
                                                                              std::uint64_t n) override {
        limit = n;
        if (!messages) return std::unexpected(comm::CommError::other("decode response"));
        return *messages;
    }

    std::optional<std::vector<comm::ChannelSummary>> channels;
    std::optional<std::vector<comm::KinnAgent>> agents;
    std::optional<std::vector<comm::MemberSummary>> members;
    std::optional<std::vector<comm::ChannelMessage>> messages;
    std::vector<comm::CommMessage> sent;
    std::uint64_t limit = 0;
};

// The records as the gateway plugin hands them to the tool.
std::optional<std::vector<comm::KinnAgent>> agents_of(std::string_view body) {
    auto r = comm::decode_cloud_answer<comm::KinnAgentsResponse>(body);
    if (!r) return std::nullopt;
    std::vector<comm::KinnAgent> out;
    for (auto& a : r->agents) out.push_back({a.id, a.bot_id, a.name, a.slug, a.bot_name, a.bot_slug});
    return out;
}

std::optional<std::vector<comm::MemberSummary>> members_of(std::string_view body) {
    auto r = comm::decode_cloud_answer<comm::ChannelMembersResponse>(body);
    if (!r) return std::nullopt;
    std::vector<comm::MemberSummary> out;
    for (auto& m : r->members) {
        comm::MemberSummary s{m.bot_id, m.bot_name.value_or(""), std::nullopt, m.is_online.value_or(false)};
        if (m.role && !m.role->empty()) s.role = m.role;
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<std::vector<comm::ChannelSummary>> channels_of(std::string_view body) {
    auto r = comm::decode_cloud_answer<comm::KinnChannelsResponse>(body);
    if (!r) return std::nullopt;
    std::vector<comm::ChannelSummary> out;
    for (auto& c : r->channels) out.push_back({c.channel_id, c.channel_name, c.kinn_id, c.kinn_name});
    return out;
}

std::optional<std::vector<comm::ChannelMessage>> messages_of(std::string_view body) {
    auto r = comm::decode_cloud_answer<comm::ChannelMessagesResponse>(body);
    if (!r) return std::nullopt;
    std::vector<comm::ChannelMessage> out;
    for (const auto& raw : r->messages) out.push_back(comm::channel_message_from_raw(raw));
    return out;
}

// A printed listing: a JSON array with one entry per record.
void check_listing(const std::string& text, std::size_t count) {
    ORVO_FUZZ_CHECK(fuzz::valid_utf8(text));
    auto parsed = json::parse(text, nullptr, false);
    ORVO_FUZZ_CHECK(parsed.is_array());
    ORVO_FUZZ_CHECK(parsed.size() == count);
}

// A channel action that lists `records` (none: the cloud failed).
template <class T>
void check_channel_listing(const kinn::KinnCall& call, const char* action,
                           const std::optional<std::vector<T>>& records) {
    auto r = kinn::handle_channel(call, action);
    ORVO_FUZZ_CHECK(fuzz::valid_utf8(r.content));
    ORVO_FUZZ_CHECK(r.is_error || records);
    if (!r.is_error) check_listing(r.content, records->size());
}

void check_send(DirectoryTransport& t, const json& input, const orvo::tools::ToolResult& r) {
    ORVO_FUZZ_CHECK(t.sent.size() <= 1);
    const auto names = kinn::mention_names(input);
    for (const auto& n : names) ORVO_FUZZ_CHECK(!n.empty() && !n.starts_with('@'));
    if (t.sent.empty()) return;
    ORVO_FUZZ_CHECK(!r.is_error);
    std::set<std::string> known;
    for (const auto& a : t.agents.value_or(std::vector<comm::KinnAgent>{})) {
        known.insert("<@" + a.agent_id + ">");
        known.insert("<@" + a.bot_id + ">");
    }
    for (const auto& m : t.members.value_or(std::vector<comm::MemberSummary>{})) known.insert("<@" + m.bot_id + ">");
    const auto text = kinn::text_member(input, "text");
    const std::string& content = t.sent[0].content;
    ORVO_FUZZ_CHECK(content.ends_with(text));
    if (names.empty()) {
        ORVO_FUZZ_CHECK(content == text);
        return;
    }
    // "<@a> <@b> text": the head is made of tokens that each name someone
    // (ids may hold "> " themselves, so every way of cutting it counts).
    const std::string head = content.substr(0, content.size() - text.size());
    std::vector<bool> reached(head.size() + 1, false);
    reached[0] = true;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (!reached[i]) continue;
        for (const auto& k : known)
            if (head.compare(i, k.size(), k) == 0 && i + k.size() < head.size() && head[i + k.size()] == ' ')
                reached[i + k.size() + 1] = true;
    }
    ORVO_FUZZ_CHECK(!head.empty() && reached[head.size()]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto [input_text, bodies] = fuzz::split_first_line(fuzz::as_text(data + 1, size - 1));
    json input = json::parse(input_text, nullptr, false);
    if (!input.is_object()) input = json::object();
    DirectoryTransport t;
    const std::vector<std::string> allowed;
    const kinn::KinnCall call{t, input, 0, allowed};
    switch (data[0] % 5) {
        case 0: {
            // A Kinn's members are its agents.
            t.agents = agents_of(bodies);
            if (t.agents) check_listing(kinn::print_kinn_agents(*t.agents), t.agents->size());
            break;
        }
        case 1:
            t.members = members_of(bodies);
            check_channel_listing(call, "members", t.members);
            break;
        case 2:
            t.messages = messages_of(bodies);
            check_channel_listing(call, "messages", t.messages);
            ORVO_FUZZ_CHECK(t.limit <= 200);
            break;
        case 3:
            t.channels = channels_of(bodies);
            check_channel_listing(call, "list", t.channels);
            break;
        default: {
            const auto cut = bodies.find('\x1e');
            t.members = members_of(bodies.substr(0, cut));
            t.agents = agents_of(cut == std::string_view::npos ? std::string_view() : bodies.substr(cut + 1));
            const std::string channel = kinn::text_member(input, "channel_id");
            t.channels = std::vector<comm::ChannelSummary>{{channel, "general", "k1", "Kinn"}};
            auto r = kinn::handle_channel(call, "send");
            ORVO_FUZZ_CHECK(fuzz::valid_utf8(r.content));
            check_send(t, input, r);
            break;
        }
    }
    return 0;
}
