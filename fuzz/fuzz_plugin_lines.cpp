// The readers of a channel plugin's output: any bytes, in any chunks, give
// the same lines; every line is sorted into one kind by both readers; a
// message is an object with a non-empty text; its reply line is one JSON
// object with "op" "reply"; the respond scope and the thread key never fail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_worker/channel_lines.h"
#include "agent/agent_worker/channel_scope.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace agent = orvo::agent;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

namespace {

std::vector<std::string> cut(std::string_view bytes, std::size_t step) {
    agent::ChannelLineBuffer buffer(4096);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < bytes.size(); i += step)
        for (auto& l : buffer.feed(bytes.substr(i, step))) lines.push_back(std::move(l));
    if (auto last = buffer.finish()) lines.push_back(std::move(*last));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const auto lines = cut(bytes, 8192);
    ORVO_FUZZ_CHECK(cut(bytes, 7) == lines);
    agent::ParticipatingThreads threads;
    threads.record("C1", "17.1");
    for (const auto& line : lines) {
        ORVO_FUZZ_CHECK(fuzz::valid_utf8(line));
        for (auto reader : {agent::ChannelReader::per_agent, agent::ChannelReader::shared}) {
            auto kind = agent::classify_channel_line(line, reader);
            auto* message = std::get_if<agent::ChannelMessage>(&kind);
            if (!message) continue;
            const nlohmann::json& m = *message->message;
            ORVO_FUZZ_CHECK(m.is_object() && !message->text.empty());
            (void)agent::in_respond_scope(m, threads);
            (void)agent::thread_key(m);
            (void)agent::channel_session_key("A", "chat", agent::message_channel_id(m));
            const auto reply = agent::format_reply_line(m, message->text, "Bot");
            ORVO_FUZZ_CHECK(reply.ends_with("\n"));
            const auto back = nlohmann::json::parse(reply);
            ORVO_FUZZ_CHECK(back.is_object() && back.at("op") == "reply" && back.at("username") == "Bot");
        }
    }
    return 0;
}
