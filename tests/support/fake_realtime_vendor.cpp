/*
 * Runs a WebSocket server whose callbacks record what clients do and answer by rule. A handshake
 * is logged first and then refused or accepted; each message of an accepted session goes to
 * `received`, which logs it, picks the first live rule for its trigger and sends that rule's
 * frames. The callbacks and the public methods share the logs, the rules and the last session
 * under `mu_`, and `changed_` wakes `wait_frames`. Rules should be in place before the client
 * sends the frame they answer, since frames already logged are not matched again.
 */
#include "support/fake_realtime_vendor.h"

#include <chrono>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace orvo::test {

FakeRealtimeVendor::FakeRealtimeVendor() {
    net::Router r;
    r.ws("/v1/realtime", [this](net::Request& req) {
        std::lock_guard lk(mu_);
        // Logged before the refusal is checked, so refused handshakes show in `handshakes()` too.
        handshakes_.push_back({req.path, req.query, req.headers});
        changed_.notify_all();
        if (refuse_status_ != 0) {
            net::Response res;
            res.status = refuse_status_;
            res.body = "refused";
            return net::WsUpgrade::refuse(std::move(res));
        }
        net::WsCallbacks cb;
        cb.on_open = [this](const net::WsSessionPtr& s) {
            std::lock_guard lk(mu_);
            last_ = s;
        };
        cb.on_message = [this](const net::WsSessionPtr& s, net::WsMessage m) { received(s, std::move(m)); };
        cb.on_close = [this](const net::WsSessionPtr&, const net::WsCloseInfo&) {
            std::lock_guard lk(mu_);
            // The close is logged as a frame, so it counts in `wait_frames`: one message and then
            // a close satisfies `wait_frames(2)`.
            frames_.push_back({false, "<close>"});
            changed_.notify_all();
        };
        return net::WsUpgrade::accept(std::move(cb));
    });
    // Port 0 lets the system choose a free port, which `port()` reads from the server.
    server_ = std::make_unique<net::HttpServer>(std::move(r), net::ServerOptions{.host = "127.0.0.1", .port = 0});
    if (auto st = server_->start(); !st) throw std::runtime_error("fake realtime vendor: " + st.error());
}

// Stopping comes before the members are destroyed, because the callbacks hold `this` and use `mu_`
// and the logs.
FakeRealtimeVendor::~FakeRealtimeVendor() { server_->stop(std::chrono::milliseconds(500)); }

std::uint16_t FakeRealtimeVendor::port() const { return server_->port(); }
std::string FakeRealtimeVendor::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }
std::string FakeRealtimeVendor::ws_url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/v1/realtime"; }

void FakeRealtimeVendor::refuse(int status) {
    std::lock_guard lk(mu_);
    refuse_status_ = status;
}

// A positive `times` counts down, 0 never fires and a negative one fires without limit. Rules are
// tried in the order added, so a second rule for the same trigger takes over once the first is
// used up.
void FakeRealtimeVendor::on(std::string trigger, std::vector<VendorFrame> frames, int times) {
    std::lock_guard lk(mu_);
    rules_.push_back({std::move(trigger), std::move(frames), times});
}

bool FakeRealtimeVendor::push(const VendorFrame& frame) {
    std::shared_ptr<net::WsSession> s;
    {
        std::lock_guard lk(mu_);
        // Only a weak reference is kept, so a session that is gone gives null here and `push`
        // returns false.
        s = last_.lock();
    }
    if (!s || !s->is_open()) return false;
    send(s, frame);
    return true;
}

void FakeRealtimeVendor::send(const net::WsSessionPtr& s, const VendorFrame& f) {
    if (f.close) {
        s->close(1000, "bye");
    } else if (f.binary) {
        s->send_binary(f.data);
    } else {
        s->send_text(f.data);
    }
}

void FakeRealtimeVendor::received(const net::WsSessionPtr& s, net::WsMessage m) {
    std::string trigger = "binary";
    if (!m.binary) {
        // With exceptions off, bad JSON gives a discarded value that is no object, so the trigger
        // becomes "" and a rule for "" can match it.
        auto j = nlohmann::json::parse(m.data, nullptr, false);
        trigger = j.is_object() && j.contains("type") && j["type"].is_string() ? j["type"].get<std::string>() : "";
    }
    std::vector<VendorFrame> reply;
    {
        std::lock_guard lk(mu_);
        frames_.push_back(std::move(m));
        changed_.notify_all();
        for (auto& rule : rules_) {
            if (rule.trigger == trigger && rule.times != 0) {
                if (rule.times > 0) --rule.times;
                // Copied, because `on` may grow `rules_` and move its elements once the lock is
                // dropped.
                reply = rule.frames;
                break;
            }
        }
    }
    // Sent without the lock: the close callback takes `mu_` as well and would deadlock if it ran
    // inside `close`.
    for (const auto& f : reply) send(s, f);
}

std::vector<VendorHandshake> FakeRealtimeVendor::handshakes() const {
    std::lock_guard lk(mu_);
    return handshakes_;
}

std::vector<net::WsMessage> FakeRealtimeVendor::frames() const {
    std::lock_guard lk(mu_);
    return frames_;
}

std::vector<std::string> FakeRealtimeVendor::frame_types() const {
    std::vector<std::string> out;
    // Works on a copy, so parsing holds no lock. Each frame yields one entry, so positions match
    // those in `frames()`.
    for (const auto& m : frames()) {
        if (m.binary) {
            out.push_back("<binary>");
            continue;
        }
        if (m.data == "<close>") {
            out.push_back(m.data);
            continue;
        }
        auto j = nlohmann::json::parse(m.data, nullptr, false);
        out.push_back(j.is_object() && j.contains("type") && j["type"].is_string() ? j["type"].get<std::string>()
                                                                                     : "");
    }
    return out;
}

bool FakeRealtimeVendor::wait_frames(std::size_t n) const {
    std::unique_lock lk(mu_);
    // Returns at once if enough frames are already there, and false when the time runs out.
    // Handshakes also wake the wait, but only the frame count ends it.
    return changed_.wait_for(lk, std::chrono::seconds(10), [&] { return frames_.size() >= n; });
}

}  // namespace orvo::test
