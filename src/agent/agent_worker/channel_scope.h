#pragma once
// Which channel messages an agent answers: direct conversations, mentions of
// the bot, and follow-ups in threads it has already written into (unless
// they mention someone else). The threads are kept per bridge, bounded.
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace orvo::agent {

class ParticipatingThreads {
public:
    static constexpr std::size_t kLimit = 1024;

    bool contains(const std::string& channel, const std::string& thread) const;
    // Adds the pair; a set already holding kLimit pairs is emptied first.
    // True when the pair was not there before.
    bool record(std::string channel, std::string thread);
    void forget(const std::string& channel, const std::string& thread);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::set<std::pair<std::string, std::string>> pairs_;
};

// True when the message (an object after the thread default) is to be
// answered.
bool in_respond_scope(const nlohmann::json& message, const ParticipatingThreads& threads);

// (channel, thread_ts or else ts) when "channel" is a string and one of them
// is.
std::optional<std::pair<std::string, std::string>> thread_key(const nlohmann::json& message);

}  // namespace orvo::agent
