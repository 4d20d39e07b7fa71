// A command-line agent's "stream-json" output, cut into lines as the reader
// task cuts the child's output: at each line feed, a carriage return before
// it dropped, lines that are not UTF-8 ending the read, a last line without
// a line feed still read. Read with and without thinking, and as plain text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ai/providers/cli_stream.h"
#include "stream_check.h"
#include "core/text.h"
#include "core/utf8.h"

namespace ai = orvo::ai;
namespace fuzz = orvo::fuzz;

namespace {

void read_all(std::string_view text, ai::CliOutputMode mode, bool thinking) {
    std::vector<ai::StreamEvent> events;
    auto reader = ai::make_cli_output_reader(
        mode,
        [&events](ai::StreamEvent e) {
            events.push_back(std::move(e));
            return true;
        },
        thinking);
    std::size_t start = 0;
    bool reading = true;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1) {
        std::string_view line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!orvo::core::is_valid_utf8(line) || !reader->feed_line(line)) {
            reading = false;
            break;
        }
    }
    if (reading && start < text.size()) {
        std::string_view last = text.substr(start);
        if (orvo::core::is_valid_utf8(last)) {
            if (last.back() == '\r') last.remove_suffix(1);
            reader->feed_line(last);
        }
    }

    bool answered = false, errored = false;
    for (const auto& e : events) {
        fuzz::check_event(e);
        if (e.kind == ai::StreamEventKind::Error) errored = true;
        if ((e.kind == ai::StreamEventKind::Text && !orvo::core::trim_unicode(e.text).empty()) ||
            e.kind == ai::StreamEventKind::ToolCall) {
            answered = true;
        }
        if (!thinking) ORVO_FUZZ_CHECK(e.kind != ai::StreamEventKind::Thinking);
        ORVO_FUZZ_CHECK(e.kind != ai::StreamEventKind::Done);  // the reader task sends Done
    }
    ORVO_FUZZ_CHECK(reader->answered() == answered);
    ORVO_FUZZ_CHECK(reader->reported_error() == errored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    read_all(text, ai::CliOutputMode::StreamJson, true);
    read_all(text, ai::CliOutputMode::StreamJson, false);
    read_all(text, ai::CliOutputMode::PlainText, false);
    return 0;
}
