// orvo-test-peers SCRIPT.json: the local fakes of the program's remote peers,
// for tests that cannot start the C++ fixtures themselves (the browser
// tests). Each peer named in the script listens on its own ephemeral
// loopback port:
//
//   "release": {"version": "v99.0.0",
//               "publish": {"version": "99.0.0", "body": "..."}}
//       the release server; "publish" puts the body up as this platform's
//       plain program asset, with a checksums.txt signed by the build's
//       release key
//   "vendor": {"rules": [{"on": "session.update" | "binary",
//                         "frames": [{"json": {...}} | {"bytes": N} | {"close": true}],
//                         "times": 1}]}
//       the realtime speech service (N zero bytes: N/2 silent samples)
//   "model": {"answers": [{"text": "..."} | {"toolCalls": [{"id", "name", "arguments": {...}}]}]}
//       an OpenAI-compatible model service at <base>/v1: the n-th
//       POST /v1/chat/completions gets the n-th answer streamed (the last
//       one again after the list ends)
//   "cloud": {"token": "...", "routes": [{"method", "target", "status": 200,
//             "body": <JSON, or a text>, "times": 1}]}
//       the cloud API and marketplace for that bearer token; each route
//       answers its next `times` requests (a target ending in '*' matches
//       any rest), ahead of the canned answers
//
// A control server answers what each peer received: GET /release
// {"requests": [{"method", "target", "userAgent"}]}, GET /vendor
// {"handshakes": [{"path", "query", "authorization"}], "frames": [type...],
// "binaryBytes": total}, GET /model {"requests": [{"target", "body"}]},
// GET /cloud {"requests": [{"method", "target", "body"}]}. One
// JSON line on standard output gives the addresses: {"control": url,
// "release": base, "vendor": base, "model": base, "cloud": base}. The program
// stops when its standard input closes or on SIGTERM / SIGINT.
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_cloud_server.h"
#include "support/fake_http_server.h"
#include "support/fake_realtime_vendor.h"
#include "support/openai_sse.h"
#include "support/fake_release_server.h"
#include "updater/update_download.h"

namespace {

using nlohmann::json;
using orvo::test::FakeHttpServer;
using orvo::test::FakeRealtimeVendor;
using orvo::test::FakeReleaseServer;
using orvo::test::RecordedRequest;
using orvo::test::ScriptedResponse;
using orvo::test::VendorFrame;

struct Peers {
    std::unique_ptr<FakeReleaseServer> release;
    std::unique_ptr<FakeRealtimeVendor> vendor;
    std::unique_ptr<FakeHttpServer> model;
    std::unique_ptr<orvo::test::FakeCloudServer> cloud;
};

std::optional<std::string> set_up_release(Peers& peers, const json& spec) {
    if (!spec.is_object()) return "\"release\" must be an object";
    peers.release = std::make_unique<FakeReleaseServer>();
    if (spec.contains("version")) {
        if (!spec["version"].is_string()) return "\"release.version\" must be a string";
        peers.release->set_version(spec["version"].get<std::string>());
    }
    if (spec.contains("publish")) {
        const auto& p = spec["publish"];
        if (!p.is_object() || !p.value("version", json()).is_string() || !p.value("body", json()).is_string())
            return "\"release.publish\" needs a string \"version\" and \"body\"";
        peers.release->publish(p["version"].get<std::string>(), orvo::updater::plain_asset_name(),
                               p["body"].get<std::string>(), orvo::test::release_signer());
    }
    return std::nullopt;
}

std::optional<VendorFrame> vendor_frame(const json& f) {
    if (!f.is_object()) return std::nullopt;
    if (f.contains("json")) return VendorFrame::text(f["json"].dump());
    if (f.contains("bytes") && f["bytes"].is_number_unsigned() && f["bytes"].get<std::size_t>() <= (1u << 20))
        return VendorFrame::bytes(std::string(f["bytes"].get<std::size_t>(), '\0'));
    if (f.value("close", false)) return VendorFrame::hang_up();
    return std::nullopt;
}

std::optional<std::string> set_up_vendor(Peers& peers, const json& spec) {
    if (!spec.is_object()) return "\"vendor\" must be an object";
    peers.vendor = std::make_unique<FakeRealtimeVendor>();
    const auto rules = spec.value("rules", json::array());
    if (!rules.is_array()) return "\"vendor.rules\" must be an array";
    for (const auto& rule : rules) {
        if (!rule.is_object() || !rule.value("on", json()).is_string() || !rule.value("frames", json()).is_array())
            return "a vendor rule needs a string \"on\" and an array \"frames\"";
        std::vector<VendorFrame> frames;
        for (const auto& f : rule["frames"]) {
            auto frame = vendor_frame(f);
            if (!frame) return "a vendor frame is {\"json\": ...}, {\"bytes\": N} or {\"close\": true}: " + f.dump();
            frames.push_back(std::move(*frame));
        }
        const auto times = rule.value("times", json(1));
        if (!times.is_number_integer()) return "\"times\" of a vendor rule must be a whole number";
        peers.vendor->on(rule["on"].get<std::string>(), std::move(frames), times.get<int>());
    }
    return std::nullopt;
}

// One scripted answer as the streamed body of a chat completion.
std::optional<std::string> model_answer(const json& a) {
    if (!a.is_object()) return std::nullopt;
    if (a.contains("text") && a["text"].is_string()) return orvo::test::sse_text_answer(a["text"].get<std::string>());
    if (!a.contains("toolCalls") || !a["toolCalls"].is_array() || a["toolCalls"].empty()) return std::nullopt;
    json calls = json::array();
    for (const auto& c : a["toolCalls"]) {
        if (!c.is_object() || !c.value("id", json()).is_string() || !c.value("name", json()).is_string())
            return std::nullopt;
        calls.push_back(orvo::test::sse_tool_call(static_cast<int>(calls.size()), c["id"].get<std::string>(),
                                                  c["name"].get<std::string>(), c.value("arguments", json::object())));
    }
    return orvo::test::sse_tool_calls_answer(calls);
}

std::optional<std::string> set_up_model(Peers& peers, const json& spec) {
    if (!spec.is_object() || !spec.value("answers", json()).is_array() || spec["answers"].empty())
        return "\"model\" needs a non-empty array \"answers\"";
    std::vector<std::string> bodies;
    for (const auto& a : spec["answers"]) {
        auto body = model_answer(a);
        if (!body) return "a model answer is {\"text\": ...} or {\"toolCalls\": [{\"id\", \"name\", \"arguments\"}]}: " + a.dump();
        bodies.push_back(std::move(*body));
    }
    peers.model = std::make_unique<FakeHttpServer>();
    auto served = std::make_shared<std::size_t>(0);
    auto mu = std::make_shared<std::mutex>();
    peers.model->set_handler([bodies = std::move(bodies), served, mu](const RecordedRequest& req) {
        if (req.method != "POST" || req.target != "/v1/chat/completions")
            return ScriptedResponse::text(404, "{}", "application/json");
        std::lock_guard lk(*mu);
        const auto& body = bodies[std::min(*served, bodies.size() - 1)];
        ++*served;
        return ScriptedResponse::split_at(body, {});
    });
    return std::nullopt;
}

json model_received(const FakeHttpServer& model) {
    json requests = json::array();
    for (const auto& r : model.requests())
        requests.push_back({{"target", r.target}, {"body", json::parse(r.body, nullptr, false)}});
    return {{"requests", std::move(requests)}};
}

std::optional<std::string> set_up_cloud(Peers& peers, const json& spec) {
    if (!spec.is_object() || !spec.value("token", json()).is_string() || spec["token"].get<std::string>().empty())
        return "\"cloud\" needs a non-empty string \"token\"";
    peers.cloud = std::make_unique<orvo::test::FakeCloudServer>(spec["token"].get<std::string>());
    const auto routes = spec.value("routes", json::array());
    if (!routes.is_array()) return "\"cloud.routes\" must be an array";
    for (const auto& r : routes) {
        if (!r.is_object() || !r.value("method", json()).is_string() || !r.value("target", json()).is_string())
            return "a cloud route needs a string \"method\" and \"target\": " + r.dump();
        const auto status = r.value("status", json(200));
        const auto times = r.value("times", json(1));
        if (!status.is_number_integer() || !times.is_number_integer() || times.get<int>() < 1)
            return "\"status\" and \"times\" of a cloud route are whole numbers: " + r.dump();
        const auto body = r.value("body", json::object());
        const bool text = body.is_string();
        for (int i = 0; i < times.get<int>(); ++i)
            peers.cloud->script(r["method"].get<std::string>(), r["target"].get<std::string>(),
                                ScriptedResponse::text(status.get<int>(), text ? body.get<std::string>() : body.dump(),
                                                       text ? "text/plain" : "application/json"));
    }
    return std::nullopt;
}

json cloud_received(const orvo::test::FakeCloudServer& cloud) {
    json requests = json::array();
    for (const auto& r : cloud.requests())
        requests.push_back({{"method", r.method}, {"target", r.target}, {"body", r.body}});
    return {{"requests", std::move(requests)}};
}

json release_received(const FakeReleaseServer& release) {
    json requests = json::array();
    for (const auto& r : release.requests())
        requests.push_back({{"method", r.method}, {"target", r.target}, {"userAgent", r.headers.value_or("user-agent")}});
    return {{"requests", std::move(requests)}};
}

json vendor_received(const FakeRealtimeVendor& vendor) {
    json handshakes = json::array();
    for (const auto& h : vendor.handshakes())
        handshakes.push_back(
            {{"path", h.path}, {"query", h.query}, {"authorization", h.headers.value_or("authorization")}});
    std::size_t binary_bytes = 0;
    for (const auto& m : vendor.frames())
        if (m.binary) binary_bytes += m.data.size();
    return {{"handshakes", std::move(handshakes)}, {"frames", vendor.frame_types()}, {"binaryBytes", binary_bytes}};
}

ScriptedResponse control(const Peers& peers, const RecordedRequest& req) {
    auto answer = [](const json& j) { return ScriptedResponse::text(200, j.dump(), "application/json"); };
    if (req.method != "GET") return ScriptedResponse::text(405, "GET only");
    if (req.target == "/release" && peers.release) return answer(release_received(*peers.release));
    if (req.target == "/vendor" && peers.vendor) return answer(vendor_received(*peers.vendor));
    if (req.target == "/model" && peers.model) return answer(model_received(*peers.model));
    if (req.target == "/cloud" && peers.cloud) return answer(cloud_received(*peers.cloud));
    return ScriptedResponse::text(404, "no such peer");
}

int fail(const std::string& message) {
    std::cerr << "orvo-test-peers: " << message << "\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: orvo-test-peers SCRIPT.json");
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return fail(std::string("cannot read ") + argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    const auto script = json::parse(text.str(), nullptr, false);
    if (!script.is_object()) return fail("the script is not a JSON object");

    // The signals wait for the main thread: every thread started from here
    // on keeps them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    Peers peers;
    for (const auto& [name, spec] : script.items()) {
        std::optional<std::string> error;
        if (name == "release") error = set_up_release(peers, spec);
        else if (name == "vendor") error = set_up_vendor(peers, spec);
        else if (name == "model") error = set_up_model(peers, spec);
        else if (name == "cloud") error = set_up_cloud(peers, spec);
        else error = "unknown peer \"" + name + "\"";
        if (error) return fail(*error);
    }
    FakeHttpServer control_server;
    control_server.set_handler([&peers](const RecordedRequest& req) { return control(peers, req); });

    json addresses = {{"control", control_server.url("")}};
    if (peers.release) addresses["release"] = peers.release->base_url();
    if (peers.vendor) addresses["vendor"] = peers.vendor->base_url();
    if (peers.model) addresses["model"] = peers.model->url("");
    if (peers.cloud) addresses["cloud"] = peers.cloud->base_url();
    std::cout << addresses.dump() << std::endl;

    // End of standard input stops the program as SIGTERM does.
    std::thread([] {
        char buf[256];
        while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
        }
        ::kill(::getpid(), SIGTERM);
    }).detach();
    int signal = 0;
    sigwait(&stop_signals, &signal);
    return 0;
}
