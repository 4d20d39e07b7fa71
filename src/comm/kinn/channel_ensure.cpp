/*
 * Looks a channel up by slug and, when there is none, creates it and looks again. Names are
 * compared as slugs, so "Daily Briefing" finds a channel listed as "daily briefing!" instead of
 * making a second one. The first failing request ends the call with its error.
 */
#include "comm/kinn/channel_ensure.h"

#include "comm/kinn/channel_slug.h"

namespace orvo::comm {

namespace {

// The id of the first listed channel whose name has the slug `wanted`.
CloudCall<std::optional<std::string>> find_channel(const CloudClient& client, const std::string& wanted) {
    auto channels = list_bot_channels(client);
    if (!channels) return std::unexpected(std::move(channels.error()));
    for (auto& c : *channels) {
        if (channel_slug(c.channel_name) == wanted) return std::move(c.channel_id);
    }
    return std::nullopt;
}

}  // namespace

CloudCall<std::string> ensure_kinn_channel(const CloudClient& client, std::string_view name,
                                           std::optional<std::string_view> description) {
    auto wanted = channel_slug_to_ensure(name);
    if (!wanted) return std::unexpected(std::move(wanted.error()));
    auto found = find_channel(client, *wanted);
    if (!found) return std::unexpected(std::move(found.error()));
    // The outer value says that the listing worked, the inner one that a channel matched; only an
    // empty inner value goes on to create.
    if (*found) return std::move(**found);

    auto kinns = list_bot_kinns(client);
    if (!kinns) return std::unexpected(std::move(kinns.error()));
    if (kinns->empty()) return std::unexpected("no kinn available to create a channel in");
    if (auto made = create_kinn_channel(client, kinns->front().kinn_id, name, description); !made)
        return std::unexpected(std::move(made.error()));

    // The same match as before, so success means that the bot can see the channel under the wanted
    // slug.
    found = find_channel(client, *wanted);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected("channel created but not found in listing");
    return std::move(**found);
}

}  // namespace orvo::comm
