#pragma once
// What a Kinn channel's messages leave behind between one message and the
// next, per conversation: the buffer of recent lines (at most 40, none older
// than 1800 s) that the next answered message hands the model as context;
// the recent dispatches that agent messages triggered (at most 6 in 300 s)
// and that any sender triggered (at most 20 in 300 s); and the follow-up of
// a person who mentioned agents (their unaddressed messages go to the same
// agents for 180 s after the last one). Each map has its own lock, held
// for one read-modify-write only; no two are held at once. The instants are
// the caller's, so that tests can drive the clock.
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvo::server {

using ChannelClock = std::chrono::steady_clock;

struct BufferedLine {
    std::string label;
    std::string text;
    ChannelClock::time_point at;
};

inline constexpr std::size_t kChannelBufferLines = 40;
inline constexpr std::chrono::seconds kChannelBufferAge{1800};
inline constexpr std::size_t kAgentTriggersPerWindow = 6;
inline constexpr std::size_t kDispatchesPerWindow = 20;
inline constexpr std::chrono::seconds kTriggerWindow{300};
inline constexpr std::chrono::seconds kFollowupSpan{180};

class ChannelState {
public:
    // Appends the line, then drops the expired lines and the oldest beyond the limit.
    void buffer(const std::string& conv_id, BufferedLine line);
    // The conversation's whole buffer, oldest first, leaving it empty.
    std::deque<BufferedLine> take(const std::string& conv_id);
    std::size_t buffered(const std::string& conv_id) const;

    // Counts an agent-triggered dispatch at `now` unless the window is full (then false).
    bool admit_agent_trigger(const std::string& conv_id, ChannelClock::time_point now);
    // The same for every dispatch of the conversation, whoever triggered it.
    bool admit_dispatch(const std::string& conv_id, ChannelClock::time_point now);

    // A person mentioned `targets`: their follow-up replaces the conversation's.
    void set_followup(const std::string& conv_id, const std::string& sender, std::vector<std::string> targets,
                      ChannelClock::time_point now);
    // The targets of an unaddressed message of `sender`: the live follow-up
    // of that sender (extended), else none; another sender's follow-up ends.
    std::vector<std::string> followup_targets(const std::string& conv_id, const std::string& sender,
                                              ChannelClock::time_point now);

private:
    struct Followup {
        std::string sender;
        std::vector<std::string> targets;
        ChannelClock::time_point until;
    };
    using Window = std::map<std::string, std::deque<ChannelClock::time_point>>;
    static bool admit(std::mutex& mu, Window& window, const std::string& conv_id, ChannelClock::time_point now,
                      std::size_t limit);

    mutable std::mutex buffers_mu_;
    std::map<std::string, std::deque<BufferedLine>> buffers_;
    std::mutex triggers_mu_;
    Window triggers_;
    std::mutex dispatches_mu_;
    Window dispatches_;
    std::mutex followups_mu_;
    std::map<std::string, Followup> followups_;
};

}  // namespace orvo::server
