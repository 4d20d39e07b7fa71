/*
 * Compresses finished answer bodies with zlib, as a wrapper around a handler. The checks on type,
 * size and existing encoding run on the handler's answer, and the body is replaced only once its
 * gzip form proves smaller.
 */
#include "server/http/compression.h"

#include <zlib.h>

#include <stdexcept>

namespace orvo::server {

std::string gzip_compress(std::string_view data) {
    z_stream zs{};
    // 15 window bits plus 16: gzip framing.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("gzip initialisation failed");
    }
    // deflateBound gives the worst-case size for this stream, so one deflate call with Z_FINISH
    // can complete it; total_out then cuts the string to the bytes written.
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip failed");
    return out;
}

net::Response response_compression(net::Request& req, const NextFn& next) {
    // Read before next runs, since the handler gets the request as non-const and may change it.
    bool wanted = accepts_gzip(req.headers.value_or("accept-encoding"));
    auto r = next(req);
    if (r.stream || !compressible_type(r.headers.value_or("content-type"))) return r;
    // Set ahead of the returns below: a cache has to keep the variants apart even when this answer
    // goes out uncompressed.
    auto vary = r.headers.value_or("vary");
    r.headers.set("Vary", vary.empty() ? std::string("accept-encoding") : vary + ", accept-encoding");
    if (!wanted || r.body.size() <= kMinCompressedBytes || r.headers.contains("content-encoding")) return r;
    auto packed = gzip_compress(r.body);
    if (packed.size() >= r.body.size()) return r;  // a short body grows by the framing
    r.body = std::move(packed);
    r.headers.set("Content-Encoding", "gzip");
    return r;
}

NextFn compressed(NextFn handler) {
    return [handler = std::move(handler)](net::Request& req) { return response_compression(req, handler); };
}

}  // namespace orvo::server
