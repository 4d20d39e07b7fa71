// The MCP stdio framing and message reader: however the server's output is
// cut into reads, the framer hands out exactly the lines one pass finds (a
// "\r" before the "\n" dropped), never a line over its limit, and every
// line reads as exactly one kind of message without throwing; progress is
// read only from a notifications/progress of the token asked about.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "core/json_reader.h"
#include "mcp/json_rpc.h"
#include "mcp/line_framer.h"

namespace mcp = orvo::mcp;
namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Chunked in = fuzz::chunk_input(fuzz::as_text(data, size));
    constexpr std::size_t kLimit = 256;

    std::vector<std::string> expected;
    bool expect_overflow = false;
    std::string_view rest = in.text;
    for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
        std::string_view line = rest.substr(0, nl);
        if (line.size() > kLimit) {
            expect_overflow = true;
            break;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        expected.emplace_back(line);
    }
    if (!expect_overflow && rest.size() > kLimit) expect_overflow = true;

    mcp::LineFramer framer(kLimit);
    std::vector<std::string> got;
    auto on_line = [&](std::string_view line) {
        ORVO_FUZZ_CHECK(line.size() <= kLimit);
        got.emplace_back(line);
        if (mcp::check_stdio_line(line) == mcp::LineVerdict::Message) {
            auto msg = mcp::read_rpc_message(line);
            // The transport's own reader (nlohmann's parse would stop at a
            // NUL byte and read a line the transport refuses).
            if (auto value = orvo::core::parse_json(line)) {
                auto token = mcp::progress_token_of(*value);
                auto progress = mcp::read_progress(*value, 7);
                ORVO_FUZZ_CHECK(!progress || token == 7);
                ORVO_FUZZ_CHECK(!token || std::holds_alternative<mcp::RpcNotification>(msg));
            }
            if (auto* r = std::get_if<mcp::RpcResponse>(&msg)) {
                ORVO_FUZZ_CHECK(r->message.get().is_object());
                (void)mcp::rpc_error_message(r->message.get());
            }
            if (auto* q = std::get_if<mcp::RpcServerRequest>(&msg)) {
                ORVO_FUZZ_CHECK(!mcp::rpc_empty_result_text(q->id.get()).empty());
            }
        }
    };
    bool ok = true;
    for (auto piece : in.pieces) {
        if (!framer.feed(piece, on_line)) {
            ok = false;
            break;
        }
    }
    ORVO_FUZZ_CHECK(ok == !expect_overflow);
    ORVO_FUZZ_CHECK(framer.overflowed() == expect_overflow);
    if (ok) {
        framer.finish(on_line);
        if (!rest.empty()) {
            std::string_view last = rest;
            if (last.back() == '\r') last.remove_suffix(1);
            expected.emplace_back(last);
        }
        ORVO_FUZZ_CHECK(got == expected);
    } else {
        ORVO_FUZZ_CHECK(got.size() <= expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) ORVO_FUZZ_CHECK(got[i] == expected[i]);
    }
    return 0;
}
