// Command texts through the shell word splitter: the parse always ends, a
// text of plain words alone is split as the quoting splitter splits it, and
// every parsed command holds a word or a redirection.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tools/os/shell_words.h"

namespace fuzz = orvo::fuzz;
namespace os = orvo::tools::os;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string_view text = fuzz::as_text(data, size);
    const os::ParsedShell parsed = os::parse_shell_commands(text);
    for (const auto& cmd : parsed.commands) ORVO_FUZZ_CHECK(!cmd.words.empty() || !cmd.redirects.empty());
    const auto words = os::split_shell_words(text);
    if (text.find_first_of("'\"\\$`#;&|()<>\n") != std::string_view::npos) return 0;
    // Plain words: one command, the same words.
    ORVO_FUZZ_CHECK(parsed.complete && words);
    std::vector<std::string> joined;
    for (const auto& cmd : parsed.commands)
        for (const auto& w : cmd.words) joined.push_back(w.text);
    ORVO_FUZZ_CHECK(parsed.commands.size() <= 1);
    ORVO_FUZZ_CHECK(joined == *words);
    return 0;
}
