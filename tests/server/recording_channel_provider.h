#pragma once
// A channel transport other than the cloud's, for tests: it keeps what it
// is sent.
#include <utility>
#include <vector>

#include "server/channels/comm_reply.h"

namespace orvo::server::test {

class RecordingProvider final : public ChannelProvider {
public:
    comm::CommResult<void> send(comm::CommMessage m) override {
        sent.push_back(std::move(m));
        return {};
    }
    std::vector<comm::CommMessage> sent;
};

}  // namespace orvo::server::test
