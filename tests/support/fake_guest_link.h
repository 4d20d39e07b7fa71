#pragma once
// An in-process guest daemon for the VM tests: a GuestLink that reads the
// request texts from the client's queue, keeps each text as it was sent,
// and answers through a script the test gives.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "vm/guest_link.h"
#include "vm/rpc_client.h"

namespace orvo::test {

class FakeGuestLink : public vm::GuestLink {
public:
    // What the script answers one request with: a reply line (a JSON text
    // as the daemon would write it) or nothing (the request goes unanswered).
    using Script = std::function<std::optional<std::string>(const nlohmann::json& request, FakeGuestLink& link)>;

    FakeGuestLink(vm::LinkEnds ends, Script script);
    ~FakeGuestLink() override;
    bool connected() const override;

    // Hands one daemon line to the client, as the link would.
    void send_line(const std::string& line);
    // {"method":m,"params":p}
    void notify(const std::string& method, nlohmann::json params);
    // Closes the link: the queue closes and waiting requests end.
    void close();

    std::vector<std::string> requests() const;
    std::vector<std::string> methods() const;
    // Waits (generously) until `n` requests have come.
    bool wait_requests(std::size_t n) const;

    // {"id":N,"result":r} and {"id":N,"error":e}
    static std::string ok(const nlohmann::json& request, const nlohmann::json& result);
    static std::string fail(const nlohmann::json& request, const std::string& error);

private:
    void run();
    vm::LinkEnds ends_;
    Script script_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::string> requests_;
    bool closed_ = false;
    std::thread thread_;
};

// A factory for VmManager that builds a FakeGuestLink with `script` and
// keeps a pointer to the newest one in `*latest`.
vm::LinkFactory fake_link_factory(FakeGuestLink::Script script,
                                  std::shared_ptr<std::atomic<FakeGuestLink*>> latest = nullptr);

}  // namespace orvo::test
