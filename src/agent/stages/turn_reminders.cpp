// Reminders the loop adds to a run's requests by itself.
#include <utility>

#include "agent/stages/turn_reminders.h"
#include "core/time.h"

namespace orvo::agent::stages {

std::string message_time_text(std::int64_t unix_secs) {
    constexpr std::string_view pattern = "%a %Y-%m-%d %H:%M %Z";
    auto when = core::format_local(unix_secs, pattern);
    if (!when) when = core::format_utc(unix_secs, pattern);  // the machine's zone could not be read
    return "Message sent at " + when.value_or(std::string()) + ".";
}

void add_channel_note(const RunCore& st, Iteration& it, const RunInput& in) {
    const std::string& channel = in.request.channel;
    if (st.iteration != 1 || channel.empty()) return;
    for (std::string_view own : {"dm", "web", "cli", "voice"}) {
        if (channel == own) return;
    }
    ai::Message m;
    m.role = "user";
    m.content = wrap_system_reminder(
        "You are fully connected on the `" + channel +
        "` channel with your complete toolset \xE2\x80\x94 web, files, installed plugins (call them via the `plugin` "
        "tool), skills, and sub-agents \xE2\x80\x94 exactly as in any other channel. When asked to do something, "
        "actually do it: call the real tools and report what you did with concrete results. Never simulate, mock, "
        "describe hypothetically, or claim you lack access \xE2\x80\x94 if you're unsure what's available, discover "
        "it with `tool_search` or the `plugin` tool first.");
    it.request.messages.push_back(std::move(m));
}

}  // namespace orvo::agent::stages
