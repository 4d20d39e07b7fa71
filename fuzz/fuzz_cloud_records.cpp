// The strict records of the OrvoAI answers: the first byte picks the
// record, the rest is the answer body. A record that reads is written and
// read back to the same text; a failure has a message without the value
// that broke it; a channel message is unpacked from any payload; the slug
// of any text is made only of a-z, 0-9 and single inner '-'.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "comm/cloud/bot_api.h"
#include "comm/cloud/cloud_decode.h"
#include "comm/cloud/kinn_records.h"
#include "comm/kinn/channel_slug.h"
#include "comm/marketplace/marketplace_records.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace comm = orvo::comm;
namespace core = orvo::core;

namespace {

template <class T>
void round_trip(std::string_view body) {
    auto r = comm::decode_cloud_answer<T>(body);
    if (!r) {
        ORVO_FUZZ_CHECK(r.error().starts_with("decode response: "));
        return;
    }
    const std::string once = core::write_json(*r);
    auto back = core::read_json<T>(once);
    ORVO_FUZZ_CHECK(back.has_value());
    ORVO_FUZZ_CHECK(core::write_json(*back) == once);
}

void skill_detail(std::string_view body) {
    auto r = comm::parse_skill_detail(body);
    if (!r) {
        ORVO_FUZZ_CHECK(!r.error().message.empty());
        return;
    }
    const std::string once = core::dump_json(*comm::skill_detail_to_json(*r));
    auto back = comm::parse_skill_detail(once);
    ORVO_FUZZ_CHECK(back.has_value());
    ORVO_FUZZ_CHECK(core::dump_json(*comm::skill_detail_to_json(*back)) == once);
}

void channel_message(std::string_view body) {
    auto raw = comm::decode_cloud_answer<comm::ChannelMessageRaw>(body);
    if (!raw) return;
    const auto message = comm::channel_message_from_raw(*raw);
    ORVO_FUZZ_CHECK(message.id == raw->msg_id);
    ORVO_FUZZ_CHECK(!message.role || !message.role->empty());
    const std::string once = core::write_json(message);
    ORVO_FUZZ_CHECK(core::read_json<comm::ChannelMessage>(once).has_value());
}

void slug(std::string_view text) {
    const std::string s = comm::channel_slug(text);
    ORVO_FUZZ_CHECK(s.size() <= 80);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        ORVO_FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
        if (c == '-') ORVO_FUZZ_CHECK(i > 0 && s[i - 1] != '-');
    }
    if (!s.empty()) ORVO_FUZZ_CHECK(s.front() != '-');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 8) {
        case 0: skill_detail(body); break;
        case 1: round_trip<comm::AgentDetailResponse>(body); break;
        case 2: round_trip<comm::ConnectCodeRedemption>(body); break;
        case 3: round_trip<comm::CodeRedeemResponse>(body); break;
        case 4: round_trip<comm::KinnChannel>(body); break;
        case 5: channel_message(body); break;
        case 6: round_trip<comm::Attachment>(body); break;
        default: slug(body); break;
    }
    return 0;
}
