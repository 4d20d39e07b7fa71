#pragma once
// Where a run with a reply target answers its cloud or channel conversation
// while it goes on. The chat run only calls the sink; the channels area
// makes it (server/channels/channel_reply.h) and the run starter carries
// the maker, so that the run never names a transport.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::server {

struct ReplyTarget;
struct RunStarter;

// What the final reply says of the run besides its text.
struct FinalReply {
    std::string agent_id;
    std::size_t response_len = 0;        // bytes of the run's whole answer
    std::vector<std::string> artifacts;  // the files it produced, as references
};

// The run's events as its conversation is sent them; called from the run's
// event threads and its ticks.
class ReplySink {
public:
    virtual ~ReplySink() = default;

    virtual void typing(bool on, std::optional<std::string> status = std::nullopt) = 0;
    // A text delta; `separator` the two line feeds the run put before it.
    virtual void text(std::string_view delta, bool separator) = 0;
    virtual void tool_start(const std::string& label, const std::string& tool, const std::string& tool_id,
                            std::string request) = 0;
    virtual void tool_result(std::string_view content, std::string outcome, const std::string& tool,
                             const std::string& tool_id, bool is_error) = 0;
    virtual void approval(const std::string& request_id, const std::string& tool) = 0;
    virtual void ask(const std::string& request_id, const std::string& prompt, const nlohmann::json* widgets) = 0;
    virtual void finish(const FinalReply& run) = 0;
};

// The sink of one run: its starter (the transports it answers through), its
// target, its session and the name it answers under.
using ReplySinkMaker =
    std::function<std::unique_ptr<ReplySink>(const RunStarter& starter, const ReplyTarget& target,
                                             const std::string& session_key, const std::string& sender_name)>;

}  // namespace orvo::server
