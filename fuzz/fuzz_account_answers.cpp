// The answers the account link reads: the first byte picks the answer
// (connect redemption, OAuth token, chat sync), the rest is its body. An
// answer that reads is written and read back to the same text; a failure
// starts "decode response: " and never quotes the body (it may hold a
// token).
#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/cloud/account_answers.h"
#include "comm/cloud/bot_api.h"
#include "comm/cloud/cloud_decode.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace comm = orvo::comm;
namespace core = orvo::core;

namespace {

template <class T>
void check_failure(const std::expected<T, std::string>& r) {
    ORVO_FUZZ_CHECK(r.error().starts_with("decode response: "));
}

void redemption(std::string_view body) {
    auto r = comm::decode_cloud_answer<comm::ConnectCodeRedemption>(body);
    if (!r) return check_failure(r);
    const std::string once = core::write_json(*r);
    auto back = core::read_json<comm::ConnectCodeRedemption>(once);
    ORVO_FUZZ_CHECK(back.has_value());
    ORVO_FUZZ_CHECK(core::write_json(*back) == once);
}

void token(std::string_view body) {
    auto r = comm::parse_token_answer(body);
    if (!r) return check_failure(r);
    const std::string once = core::write_json(*r);
    auto back = comm::parse_token_answer(once);
    ORVO_FUZZ_CHECK(back.has_value());
    ORVO_FUZZ_CHECK(back->access_token == r->access_token && back->refresh_token == r->refresh_token);
}

void chat_sync(std::string_view body) {
    auto r = comm::parse_chat_sync_answer(body);
    if (!r) return check_failure(r);
    for (const auto& c : *r) {
        const std::string once = core::write_json(c);
        auto back = core::read_json<comm::AgentChatSyncResult>(once);
        ORVO_FUZZ_CHECK(back.has_value());
        ORVO_FUZZ_CHECK(*back == c);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: redemption(body); break;
        case 1: token(body); break;
        default: chat_sync(body); break;
    }
    return 0;
}
