#pragma once
// A release download server on a loopback port: files under /releases
// (version.json, and per version a folder with the assets, checksums.txt
// and its signature), answers for chosen paths (an error status, a stall,
// a redirect, a chunked body), and the log of requests with their headers.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http_server.h"
#include "support/qapp_packages.h"

namespace orvo::test {

class FakeReleaseServer {
public:
    FakeReleaseServer();

    // "http://127.0.0.1:<port>/releases"
    std::string base_url() const { return http_.url("/releases"); }

    // A file at <base>/<path>, served with a Content-Length.
    void put(const std::string& path, std::string body);
    // A scripted answer for <base>/<path> (every request to it).
    void put_response(const std::string& path, ScriptedResponse response);
    // version.json {"version": v}.
    void set_version(std::string_view version);
    // <version>/<asset> and a checksums.txt naming it (plus `extra_lines`),
    // with checksums.txt.sig made by `signer`.
    void publish(std::string_view version, std::string_view asset, std::string body, const TestSigner& signer,
                 std::string_view extra_lines = {});

    std::vector<RecordedRequest> requests() const { return http_.requests(); }
    // The requests whose target is <base>/<path>.
    std::vector<RecordedRequest> requests_for(const std::string& path) const;

private:
    ScriptedResponse answer(const RecordedRequest& r);

    mutable std::mutex mu_;
    std::map<std::string, ScriptedResponse> routes_;
    FakeHttpServer http_;
};

// The build's own release key pair (what the built program trusts).
TestSigner release_signer();

}  // namespace orvo::test
