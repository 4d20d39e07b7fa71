/*
 * Plays the guest side of a VM link on its own thread. The loop takes request texts from the
 * outbound queue, logs each one, hands the parsed form to the script and feeds a reply line back
 * into the client. Notifications join the same path from the caller's thread. One mutex guards the
 * log and the closed flag, and its condition variable wakes tests waiting for requests.
 */
#include "support/fake_guest_link.h"

#include <chrono>

namespace orvo::test {

FakeGuestLink::FakeGuestLink(vm::LinkEnds ends, Script script) : ends_(std::move(ends)), script_(std::move(script)) {
    thread_ = std::thread([this] { run(); });
}

FakeGuestLink::~FakeGuestLink() {
    // Closing the queue first lets the blocked recv return nothing, so run ends and the join can
    // finish.
    close();
    if (thread_.joinable()) thread_.join();
}

bool FakeGuestLink::connected() const {
    std::lock_guard lk(mu_);
    return !closed_;
}

void FakeGuestLink::run() {
    for (;;) {
        auto text = ends_.outbound.recv();
        if (!text) break;
        {
            // Logged before the script runs, so a script sees its own request in requests(); the
            // lock is dropped first because that call takes it too.
            std::lock_guard lk(mu_);
            requests_.push_back(*text);
        }
        cv_.notify_all();
        auto request = nlohmann::json::parse(*text);
        if (auto answer = script_ ? script_(request, *this) : std::nullopt) send_line(*answer);
    }
}

void FakeGuestLink::send_line(const std::string& line) {
    auto msg = vm::parse_guest_line(line);
    // A line that does not parse is dropped without a sign to the caller.
    if (msg) ends_.client->accept(std::move(*msg));
}

void FakeGuestLink::notify(const std::string& method, nlohmann::json params) {
    send_line(nlohmann::json{{"method", method}, {"params", std::move(params)}}.dump());
}

void FakeGuestLink::close() {
    {
        std::lock_guard lk(mu_);
        // A test may close the link itself; the destructor's second call then stops here.
        if (closed_) return;
        closed_ = true;
    }
    ends_.outbound.close();
    ends_.client->drop_pending();
    cv_.notify_all();
}

std::vector<std::string> FakeGuestLink::requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}

std::vector<std::string> FakeGuestLink::methods() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(nlohmann::json::parse(r).at("method").get<std::string>());
    return out;
}

bool FakeGuestLink::wait_requests(std::size_t n) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(30), [&] { return requests_.size() >= n; });
}

std::string FakeGuestLink::ok(const nlohmann::json& request, const nlohmann::json& result) {
    return nlohmann::json{{"id", request.at("id")}, {"result", result}}.dump();
}

std::string FakeGuestLink::fail(const nlohmann::json& request, const std::string& error) {
    return nlohmann::json{{"id", request.at("id")}, {"error", error}}.dump();
}

vm::LinkFactory fake_link_factory(FakeGuestLink::Script script, std::shared_ptr<std::atomic<FakeGuestLink*>> latest) {
    return [script = std::move(script), latest](const vm::VmConfig&,
                                                 vm::LinkEnds ends) -> std::expected<std::unique_ptr<vm::GuestLink>, vm::VmError> {
        auto link = std::make_unique<FakeGuestLink>(std::move(ends), script);
        // The stored pointer owns nothing, so it is usable only while the returned link lives.
        if (latest) latest->store(link.get());
        return link;
    };
}

}  // namespace orvo::test
