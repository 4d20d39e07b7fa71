// The texts of a cloud message: its message text, mention tokens, hand-off
// depth, line label and the widget's origin note never fail, and a mention
// token is always "<@" id ">" inside the text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "server/channels/channel_dispatch.h"
#include "server/channels/channel_intake.h"
#include "server/channels/inbound_texts.h"
#include "server/inbound/embed_context.h"

namespace fuzz = orvo::fuzz;
namespace server = orvo::server;

// libFuzzer calls this once before the first input, so logging is quiet for every run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const std::string text = server::extract_message_text(content);
    // Offsets count bytes in text, not in content, and end is exclusive: in "hi <@a1>" the token
    // has begin 3 and end 8, so substr(3, 5) must equal "<@a1>".
    for (const auto& t : server::mention_tokens(text)) {
        ORVO_FUZZ_CHECK(t.begin < t.end && t.end <= text.size());
        ORVO_FUZZ_CHECK(text.substr(t.begin, t.end - t.begin) == "<@" + std::string(t.id) + ">");
    }
    ORVO_FUZZ_CHECK(server::strip_mention_tokens(text).size() <= text.size());
    // With one id in the map, inputs can mention an id that has a name, "<@a1>", or one that has
    // none.
    const std::map<std::string, std::string, std::less<>> names = {{"a1", "Ann"}};
    (void)server::replace_mentions(text, names);
    (void)server::is_collaborative_request(text);
    (void)server::parse_handoff_depth(content);
    const std::string label = server::channel_line_label(content, content);
    // Only input that is not valid UTF-8 bounds the label; for valid input its length goes
    // unchecked.
    if (!fuzz::valid_utf8(content)) ORVO_FUZZ_CHECK(label.size() <= 8);
    const auto doc = server::parse_content_json(content);
    if (doc.is_object()) {
        // The pointer refers into doc, which must outlive the call.
        if (auto c = doc.find("context"); c != doc.end()) (void)server::build_embed_origin_context(&*c, std::nullopt);
    }
    return 0;
}
