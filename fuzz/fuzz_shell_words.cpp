// A plugin command line split into words: any bytes give a word list; the
// splitting only removes quotes, escapes, blanks and comments, so the words
// together are never longer than the line, and a line of plain words
// separated by single spaces comes back as those words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "qapp/shell_words.h"

namespace fuzz = orvo::fuzz;
namespace qapp = orvo::qapp;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto words = qapp::split_plugin_command(line);
    std::size_t total = 0;
    for (const auto& w : words) total += w.size();
    ORVO_FUZZ_CHECK(total <= size);
    std::string plain;
    for (char c : line)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') plain += c;
        else if (c == ' ' && !plain.empty() && plain.back() != ' ') plain += c;
    if (!plain.empty() && plain.back() == ' ') plain.pop_back();
    if (!plain.empty()) {
        std::string joined;
        for (const auto& w : qapp::split_plugin_command(plain)) joined += (joined.empty() ? "" : " ") + w;
        ORVO_FUZZ_CHECK(joined == plain);
    }
    return 0;
}
