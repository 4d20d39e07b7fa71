/*
 * Serves a table of canned responses keyed by request path, under one lock shared by the handler
 * and the methods that fill it. `set_version` and `publish` go through `put`, and that through
 * `put_response`, which adds the "/releases/" prefix.
 */
#include "support/fake_release_server.h"

#include "core/encoding.h"
#include "core/hash.h"

namespace orvo::test {

FakeReleaseServer::FakeReleaseServer() {
    http_.set_handler([this](const RecordedRequest& r) { return answer(r); });
}

ScriptedResponse FakeReleaseServer::answer(const RecordedRequest& r) {
    // Drops the query: "/releases/version.json?x=1" finds the route for "/releases/version.json".
    // Without a '?', find gives npos and the whole target is kept.
    std::string target = r.target.substr(0, r.target.find('?'));
    std::lock_guard lock(mu_);
    if (auto it = routes_.find(target); it != routes_.end()) return it->second;
    return ScriptedResponse::text(404, "not found");
}

void FakeReleaseServer::put(const std::string& path, std::string body) {
    put_response(path, ScriptedResponse::text(200, std::move(body), "application/octet-stream"));
}

void FakeReleaseServer::put_response(const std::string& path, ScriptedResponse response) {
    std::lock_guard lock(mu_);
    // Paths come without a leading slash; a second response for the same path replaces the first.
    routes_["/releases/" + path] = std::move(response);
}

void FakeReleaseServer::set_version(std::string_view version) {
    put("version.json", "{\"version\":\"" + std::string(version) + "\"}");
}

void FakeReleaseServer::publish(std::string_view version, std::string_view asset, std::string body,
                                const TestSigner& signer, std::string_view extra_lines) {
    const std::string folder = std::string(version) + "/";
    // The hash must be taken before `body` is moved into its route, and the signature below before
    // `checksums` is. It covers the whole text, `extra_lines` included.
    std::string checksums = core::sha256_hex(body) + "  " + std::string(asset) + "\n" + std::string(extra_lines);
    put(folder + std::string(asset), std::move(body));
    put(folder + "checksums.txt.sig", core::encode_base64(signer.sign(checksums)) + "\n");
    put(folder + "checksums.txt", std::move(checksums));
}

std::vector<RecordedRequest> FakeReleaseServer::requests_for(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : http_.requests())
        if (r.target == "/releases/" + path) out.push_back(r);
    return out;
}

TestSigner release_signer() { return TestSigner::build_key("release-signing"); }

}  // namespace orvo::test
