#pragma once
// What carries request texts from the RPC client to a guest daemon and its
// lines back. A link delivers in order, hands every line to the client, and
// when it stops closes the request queue and ends the waiting requests.
// Destroying a link stops it.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/channel.h"
#include "core/process.h"
#include "vm/vm_records.h"

namespace orvo::vm {

class RpcClient;
struct VmConfig;

class GuestLink {
public:
    virtual ~GuestLink() = default;
    // False once the link has stopped (the daemon went away).
    virtual bool connected() const = 0;
    // What runs the guest ("KVM", "TCG"); empty where no machine does.
    virtual std::string accelerator() const { return {}; }
};

// What a link is attached to: the receiving end of the client's request
// queue and the client that takes the daemon's lines.
struct LinkEnds {
    core::Receiver<std::string> outbound;
    std::shared_ptr<const RpcClient> client;
};

// Starts a back end for a manager's configuration and attaches its link.
// Empty in production builds without a back end: requests then fail with
// GuestNotConnected.
using LinkFactory =
    std::function<std::expected<std::unique_ptr<GuestLink>, VmError>(const VmConfig& config, LinkEnds ends)>;

// A link over a byte stream: one JSON text per line each way. `in` is read
// for the daemon's lines, `out` written with the requests (they may be the
// same socket, then pass it as `in` and a duplicate as `out`).
std::unique_ptr<GuestLink> make_stream_link(core::OwnedFd in, core::OwnedFd out, LinkEnds ends);

}  // namespace orvo::vm
