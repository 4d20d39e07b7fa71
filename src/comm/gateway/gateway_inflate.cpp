/*
 * Decompresses one zstd frame in chunks of 16384 bytes, testing the cap before each chunk is
 * added, so the result never holds more than `cap` bytes.
 */
#include "comm/gateway/gateway_inflate.h"

#include <memory>

#include <zstd.h>

namespace orvo::comm {

std::expected<std::string, std::string> inflate_payload(std::string_view compressed, std::size_t cap) {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!ctx) return std::unexpected(std::string("zstd: out of memory"));
    std::string out;
    ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
    char chunk[16384];
    std::size_t last = 1;
    while (true) {
        ZSTD_outBuffer o{chunk, sizeof chunk, 0};
        last = ZSTD_decompressStream(ctx.get(), &o, &in);
        if (ZSTD_isError(last)) return std::unexpected(std::string(ZSTD_getErrorName(last)));
        if (out.size() + o.pos > cap)
            return std::unexpected("decompressed payload exceeds " + std::to_string(cap) + " bytes");
        out.append(chunk, o.pos);
        if (last == 0) break;  // the frame is complete
        // All input is used and the chunk is not full, so the decoder has nothing left to give; a
        // full chunk may mean more output is waiting, so the loop goes on. Empty input also ends
        // here.
        if (in.pos == in.size && o.pos < o.size) return std::unexpected(std::string("truncated zstd frame"));
    }
    if (in.pos != in.size) return std::unexpected(std::string("trailing bytes after the zstd frame"));
    return out;
}

}  // namespace orvo::comm
