#pragma once
// A stand-in for the vendor's realtime speech service on a loopback port:
// a WebSocket at /v1/realtime that records the handshake and every frame a
// client sends, and answers frames by script. A rule fires when a client
// frame of its trigger arrives ("binary", or the "type" of a JSON text
// frame), once unless told otherwise, and sends its frames in order (a
// frame may also close the socket). `refuse` answers every handshake with
// that status instead.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http_server.h"
#include "net/http_types.h"
#include "net/ws_session.h"

namespace orvo::test {

struct VendorFrame {
    bool binary = false;
    std::string data;
    bool close = false;  // close the socket (no frame data)

    static VendorFrame text(std::string t) { return {false, std::move(t), false}; }
    static VendorFrame bytes(std::string b) { return {true, std::move(b), false}; }
    static VendorFrame hang_up() { return {false, {}, true}; }
};

struct VendorHandshake {
    std::string path;
    std::string query;
    net::Headers headers;
};

class FakeRealtimeVendor {
public:
    FakeRealtimeVendor();
    ~FakeRealtimeVendor();

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>", as a profile's base URL.
    std::string base_url() const;
    // "ws://127.0.0.1:<port>/v1/realtime".
    std::string ws_url() const;

    void refuse(int status);
    void on(std::string trigger, std::vector<VendorFrame> frames, int times = 1);
    // Sends to the client connected last (false when none is open).
    bool push(const VendorFrame& frame);

    std::vector<VendorHandshake> handshakes() const;
    // Every frame the clients sent, in order; a close shows as a text "<close>".
    std::vector<net::WsMessage> frames() const;
    // The "type"s of the text frames ("<binary>" for binary, "<close>" for
    // the end of a connection).
    std::vector<std::string> frame_types() const;
    // Waits (up to 10 s) until `n` frames were recorded.
    bool wait_frames(std::size_t n) const;

private:
    struct Rule {
        std::string trigger;
        std::vector<VendorFrame> frames;
        int times;
    };
    void received(const net::WsSessionPtr& s, net::WsMessage m);
    void send(const net::WsSessionPtr& s, const VendorFrame& f);

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    int refuse_status_ = 0;
    std::vector<Rule> rules_;
    std::vector<VendorHandshake> handshakes_;
    std::vector<net::WsMessage> frames_;
    std::weak_ptr<net::WsSession> last_;
    std::unique_ptr<net::HttpServer> server_;
};

}  // namespace orvo::test
