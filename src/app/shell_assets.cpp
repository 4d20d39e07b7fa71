/*
 * Answers requests for the packaged interface from memory. The answering function narrows a URI to
 * a path, looks it up, may fall back to the start page, then picks headers by the path finally
 * served. A lookup is one hash probe followed by a fresh decompression, so nothing is cached and
 * the table stays unchanged between requests.
 */
#include "app/shell_assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "app/navigation_policy.h"
#include "app/shell_asset_hash.h"
#include "server/http/assets.h"

namespace orvo::app {

std::optional<std::string> ShellAssetTable::find(std::string_view path) const {
    // Both sizes are divisors below, so an empty table has to leave here.
    if (d_.entries.empty() || d_.displacements.empty()) return std::nullopt;
    const ShellAssetProbe p = shell_asset_probe(d_.key, path);
    const ShellDisplacement& d = d_.displacements[p.bucket % d_.displacements.size()];
    const ShellAssetEntry& e = d_.entries[shell_asset_slot(p, d.d0, d.d1, d_.entries.size())];
    // Known or not, a path hashes to some slot, so only this comparison tells a hit from a
    // stranger.
    if (e.path != path) return std::nullopt;
    std::string out(e.size, '\0');
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(e.brotli.size(), reinterpret_cast<const std::uint8_t*>(e.brotli.data()),
                                                &size, reinterpret_cast<std::uint8_t*>(out.data()));
    // The buffer has exactly the recorded length: longer data fails to decompress, and shorter
    // data is caught by the size check.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != e.size) return std::nullopt;
    return out;
}

std::vector<std::string_view> ShellAssetTable::digests_for(std::string_view page) const {
    std::vector<std::string_view> out(d_.script_digests.begin(), d_.script_digests.end());
    // The binary search needs pages in ascending order, which the packer ensures by sorting the
    // files before it collects digests.
    auto it = std::lower_bound(d_.page_digests.begin(), d_.page_digests.end(), page,
                               [](const ShellPageDigests& p, std::string_view key) { return p.page < key; });
    if (it != d_.page_digests.end() && it->page == page) out.insert(out.end(), it->digests.begin(), it->digests.end());
    return out;
}

AppSchemeAnswer shell_asset_answer(const ShellAssetTable& table, std::string_view uri) {
    auto not_found = [] { return AppSchemeAnswer{404, {{"Content-Type", "text/plain; charset=utf-8"}}, "not found"}; };
    auto parts = split_url(uri);
    if (!parts || !is_packaged_interface_uri(uri)) return not_found();
    std::string path = parts->path.empty() ? "/" : parts->path;
    // The local server's own paths: the packaged copy is shown because that
    // server did not answer, so these say so instead of getting a page.
    for (std::string_view prefix : {"/api/", "/ws", "/files/", "/apps/", "/health", "/t/"}) {
        // The closing slash in "/t/" matters: without it a route such as "/themes" would get the
        // 502 instead of the start page.
        if (path.starts_with(prefix)) {
            return AppSchemeAnswer{502,
                                   {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                                   R"({"error":"the local server is not reachable"})"};
        }
    }
    if (path == "/") path = "/index.html";
    auto bytes = table.find(path);
    // The interface's own routes ("/settings", "/chat/abc") are its start page.
    if (!bytes && path.substr(path.rfind('/')).find('.') == std::string::npos) {
        // The path changes too, because content type, cache rule and digests below are taken from
        // it. Only the last segment decides: a missing "/chat/abc" lands here, a missing
        // "/_app/x.js" stays a 404.
        path = "/index.html";
        bytes = table.find(path);
    }
    if (!bytes) return not_found();
    AppSchemeAnswer answer;
    answer.headers.emplace_back("Content-Type", std::string(server::asset_content_type(path)));
    answer.headers.emplace_back("Cache-Control", std::string(server::asset_cache_control(path.substr(1))));
    if (path.ends_with(".html")) {
        // Scripts from the table only: its files, and this page's own
        // inline scripts by digest; no other inline script runs.
        std::string policy = "script-src 'self'";
        for (std::string_view d : table.digests_for(path)) {
            policy += ' ';
            policy += d;
        }
        policy += "; object-src 'none'; base-uri 'self'";
        answer.headers.emplace_back("Content-Security-Policy", std::move(policy));
    }
    answer.body = std::move(*bytes);
    return answer;
}

}  // namespace orvo::app
