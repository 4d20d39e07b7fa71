/*
 * Judges a message by its JSON fields and keeps the set of threads that lets unmentioned
 * follow-ups through. thread_key builds a pair of the form ParticipatingThreads stores, and
 * in_respond_scope looks such a pair up. One mutex guards the set in each of its methods.
 */
#include "agent/agent_worker/channel_scope.h"

#include <nlohmann/json.hpp>

namespace orvo::agent {
namespace {

const nlohmann::json* member(const nlohmann::json& o, const char* key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

}  // namespace

bool ParticipatingThreads::contains(const std::string& channel, const std::string& thread) const {
    std::lock_guard lock(mutex_);
    return pairs_.contains({channel, thread});
}

bool ParticipatingThreads::record(std::string channel, std::string thread) {
    std::lock_guard lock(mutex_);
    // Testing before the insert keeps the set within kLimit: the 1025th distinct pair lands in an
    // emptied set, and older threads stop matching until recorded again.
    if (pairs_.size() >= kLimit) pairs_.clear();
    return pairs_.emplace(std::move(channel), std::move(thread)).second;
}

void ParticipatingThreads::forget(const std::string& channel, const std::string& thread) {
    std::lock_guard lock(mutex_);
    pairs_.erase({channel, thread});
}

std::size_t ParticipatingThreads::size() const {
    std::lock_guard lock(mutex_);
    return pairs_.size();
}

bool in_respond_scope(const nlohmann::json& message, const ParticipatingThreads& threads) {
    const auto* type = member(message, "channel_type");
    const bool typed = type && type->is_string();
    const bool direct = typed && (type->get_ref<const std::string&>() == "im" ||
                                  type->get_ref<const std::string&>() == "dm");
    const auto* mentions = member(message, "mentions_bot");
    // A boolean mentions_bot decides together with the direct types; without one, an untyped
    // message is answered too. So "channel_type" "channel" with mentions_bot false goes on to the
    // thread test below.
    if (mentions && mentions->is_boolean()) {
        if (mentions->get<bool>() || direct) return true;
    } else if (!typed || direct) {
        return true;
    }
    const auto* other = member(message, "mentions_other");
    if (other && other->is_boolean() && other->get<bool>()) return false;
    const auto* channel = member(message, "channel");
    const auto* thread = member(message, "thread_ts");
    if (!channel || !channel->is_string() || !thread || !thread->is_string()) return false;
    return threads.contains(channel->get<std::string>(), thread->get<std::string>());
}

std::optional<std::pair<std::string, std::string>> thread_key(const nlohmann::json& message) {
    const auto* channel = member(message, "channel");
    if (!channel || !channel->is_string()) return std::nullopt;
    // The order matters: with thread_ts "5" and ts "7" the key uses "5", and ts serves only when
    // thread_ts is no string.
    for (const char* key : {"thread_ts", "ts"})
        if (const auto* v = member(message, key); v && v->is_string())
            return std::pair{channel->get<std::string>(), v->get<std::string>()};
    return std::nullopt;
}

}  // namespace orvo::agent
