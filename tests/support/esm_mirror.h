#pragma once
// A local stand-in for the public ES-module CDN of component pages: React
// and React DOM 18.3.1 bundled as ES modules (tests/support/esm-mirror,
// built from its lock file by `npm ci && npm run build`), served on a
// loopback port at the CDN's URL shapes, one React module for all, with an
// empty Tailwind script at /tailwind.js.
#include <string>

#include "support/fake_http_server.h"

namespace orvo::test {

class EsmMirror {
public:
    EsmMirror();

    // False (with why()) when the bundles are not built.
    bool ready() const { return why_.empty(); }
    const std::string& why() const { return why_; }

    // "http://127.0.0.1:<port>", no trailing slash.
    std::string base() const;
    std::string tailwind_url() const { return base() + "/tailwind.js"; }
    FakeHttpServer& server() { return server_; }

private:
    FakeHttpServer server_;
    std::string why_;
};

}  // namespace orvo::test
