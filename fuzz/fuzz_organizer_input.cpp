// Tool inputs through the organizer record's reader: a record or a message,
// never a crash; a record keeps the given texts exactly, `to` holds no empty
// text, and reading is the same every time.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "tools/os/os_input.h"

namespace fuzz = orvo::fuzz;
namespace os = orvo::tools::os;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line drops before the reader sees it.
    const auto input = nlohmann::json::parse(fuzz::as_text(data, size), nullptr, false);
    if (input.is_discarded()) return 0;
    const auto record = os::read_organizer_input(input);
    const auto again = os::read_organizer_input(input);
    ORVO_FUZZ_CHECK(record.has_value() == again.has_value());
    if (!record) {
        ORVO_FUZZ_CHECK(!record.error().message().empty());
        ORVO_FUZZ_CHECK(record.error().message() == again.error().message());
        return 0;
    }
    // A record can come from an object or from an array of at most 28 elements; an array of 29, a
    // bare string or a null must be refused.
    ORVO_FUZZ_CHECK(input.is_object() || (input.is_array() && input.size() <= 28));
    for (const auto& to : record->to) ORVO_FUZZ_CHECK(!to.empty());
    if (input.is_object()) {
        for (const char* name : {"action", "subject", "body", "title", "date", "notes"}) {
            // The input is const, and its operator[] must not be used with a missing key, so this
            // test has to come before the lookup below.
            if (input.contains(name)) {
                // The names are compared as std::string because comparing two char pointers would
                // not compare their text. The last branch takes whatever is left, so a name added
                // to the list without its own branch would be checked against the notes.
                const std::string& got = name == std::string("action")    ? record->action
                                         : name == std::string("subject") ? record->subject
                                         : name == std::string("body")    ? record->body
                                         : name == std::string("title")   ? record->title
                                         : name == std::string("date")    ? record->date
                                                                          : record->notes;
                // get throws when the member is not a string, so accepting a number or null for
                // one of these names also ends the run.
                ORVO_FUZZ_CHECK(got == input[name].get<std::string>());
            }
        }
        ORVO_FUZZ_CHECK(!(input.contains("repeat_days") && input.contains("weekdays")));
    }
    return 0;
}
