// The reader of a model service's GET {base}/models answer on any bytes: it
// never fails, gives at most 100 ids, each once, none empty and none that
// could leave the code span the chat reply shows it in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "server/chat/session_command_parse.h"

namespace fuzz = orvo::fuzz;
namespace server = orvo::server;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto ids = server::parse_served_models(text);
    ORVO_FUZZ_CHECK(ids.size() <= 100);
    ORVO_FUZZ_CHECK(std::set<std::string>(ids.begin(), ids.end()).size() == ids.size());
    for (const auto& id : ids) {
        ORVO_FUZZ_CHECK(!id.empty());
        ORVO_FUZZ_CHECK(std::none_of(id.begin(), id.end(), [](char c) { return c == '`' || static_cast<unsigned char>(c) < 0x20; }));
    }
    return 0;
}
