// The tunnel's request reader on any bytes from the hub, in reads of any
// size: a request it takes has a normalised path (no dot segment, no empty
// segment, the same when normalised again unless a decoded '%' would be
// decoded twice), and the form handed to the local server, which encodes
// every segment again, reads back as the same request; the path normaliser
// alone on any text yields a normal path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/tunnel/tunnel_request.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace comm = orvo::comm;

namespace {

void check_normal(const std::string& path) {
    ORVO_FUZZ_CHECK(path.starts_with('/'));
    ORVO_FUZZ_CHECK(path.find("//") == std::string::npos);
    ORVO_FUZZ_CHECK(path.find("/./") == std::string::npos && path.find("/../") == std::string::npos);
    ORVO_FUZZ_CHECK(!path.ends_with("/.") && !path.ends_with("/.."));
    for (unsigned char c : path) ORVO_FUZZ_CHECK(c >= 0x20 && c != 0x7f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    if (auto p = comm::normalise_request_path(input)) {
        check_normal(*p);
    }

    comm::TunnelRequestReader reader;
    std::size_t step = size == 0 ? 1 : data[0] % 17 + 1;
    for (std::size_t i = 0; i < input.size() && reader.status() == comm::TunnelRequestReader::Status::NeedMore; i += step)
        reader.feed(input.substr(i, step));
    if (reader.status() != comm::TunnelRequestReader::Status::Done) return 0;
    const auto& req = reader.request();
    check_normal(req.path);
    if (req.path.find('%') == std::string::npos) {
        auto again = comm::normalise_request_path(req.path);
        ORVO_FUZZ_CHECK(again && *again == req.path);
    }

    std::string forwarded = comm::forwarded_bytes(req);
    auto line_end = forwarded.find("\r\n");
    ORVO_FUZZ_CHECK(line_end != std::string::npos);
    comm::TunnelRequestReader back;
    back.feed(forwarded);
    ORVO_FUZZ_CHECK(back.status() == comm::TunnelRequestReader::Status::Done);
    ORVO_FUZZ_CHECK(back.request().method == req.method);
    ORVO_FUZZ_CHECK(back.request().path == req.path);
    ORVO_FUZZ_CHECK(back.request().query == req.query);
    ORVO_FUZZ_CHECK(back.request().websocket == req.websocket);
    if (!req.websocket) ORVO_FUZZ_CHECK(back.request().body == req.body);
    return 0;
}
