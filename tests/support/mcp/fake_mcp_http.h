#pragma once
// A scripted MCP server over Streamable HTTP on a loopback port, for what
// real servers seldom send: progress before the answer, a stream left open
// after it, a session that goes stale, a token that must be renewed, tools
// in pages, plain JSON answers. Every request is recorded by the
// underlying FakeHttpServer.
#include <atomic>
#include <mutex>
#include <string>

#include "support/fake_http_server.h"

namespace orvo::test {

class FakeMcpHttpServer {
public:
    struct Behaviour {
        bool sse = true;                 // answers as event streams, else as JSON
        bool progress_first = false;     // a progress notification before the answer
        bool leave_open = false;         // the stream stays open after the answer
        int stale_after = 0;             // > 0: requests after this many answer 404 until re-initialised
        bool stale_as_restart = false;   // the stale answer is a restarted server's 400 "No valid session ID provided"
        std::string required_token;      // not empty: other bearers get 401
        int tool_pages = 1;
    };

    explicit FakeMcpHttpServer(Behaviour b);
    std::string url() const { return http_.url("/mcp"); }
    FakeHttpServer& http() { return http_; }
    void set_required_token(std::string t);
    int initializations() const { return inits_.load(); }

private:
    ScriptedResponse answer(const RecordedRequest& req);

    Behaviour b_;
    std::mutex mu_;
    std::string session_;
    int answered_ = 0;
    std::atomic<int> inits_{0};
    FakeHttpServer http_;
};

}  // namespace orvo::test
