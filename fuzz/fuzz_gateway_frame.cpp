// One binary message from the gateway, as the read loop takes it: the frame
// header, the inflation of a compressed payload (within its cap), then the
// payload of a delivery, a JOIN answer or an authentication answer.
#include <cstddef>
#include <cstdint>

#include "comm/gateway/gateway_directory.h"
#include "comm/gateway/gateway_frame.h"
#include "comm/gateway/gateway_inflate.h"
#include "comm/gateway/gateway_payloads.h"
#include "fuzz_support.h"

namespace comm = orvo::comm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (orvo::fuzz::quiet_logging(), true);
    (void)quiet;
    auto bytes = orvo::fuzz::as_text(data, size);
    auto frame = comm::decode_frame(bytes);
    if (!frame) {
        (void)frame.error().to_string();
        return 0;
    }
    ORVO_FUZZ_CHECK(frame->payload.size() == frame->payload_len);
    ORVO_FUZZ_CHECK(frame->payload_len <= comm::kMaxFramePayload);
    // The encoder writes back the same header and payload.
    auto again = comm::encode_frame(*frame, frame->payload);
    ORVO_FUZZ_CHECK(again && *again == bytes.substr(0, comm::kFrameHeaderSize + frame->payload_len));

    std::string inflated;
    std::string_view payload = frame->payload;
    if (frame->flags & comm::kFlagCompressed) {
        auto out = comm::inflate_payload(payload, 1u << 20);
        if (!out) return 0;
        ORVO_FUZZ_CHECK(out->size() <= (1u << 20));
        inflated = std::move(*out);
        payload = inflated;
    }
    if (auto d = comm::parse_delivery(*frame, payload)) {
        ORVO_FUZZ_CHECK(d->message.id.size() == 36);
        ORVO_FUZZ_CHECK(orvo::fuzz::valid_utf8(d->message.content));
    }
    if (auto u = comm::join_result_update(payload)) {
        comm::GatewayDirectory dir;
        dir.pending_joins.push_back("b:dm");
        comm::apply_update(dir, std::move(*u));
    }
    (void)comm::parse_auth_result(payload);
    return 0;
}
