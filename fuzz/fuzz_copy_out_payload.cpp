// The host's reader of copy_out replies: payload lists, their base64 and
// the path rule. A path it accepts stays below the destination and under a
// requested source path; decoding agrees with a re-encoding.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/json_reader.h"
#include "fuzz_support.h"
#include "vm/copy_out.h"

namespace fuzz = orvo::fuzz;
namespace vm = orvo::vm;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    if (auto doc = orvo::core::parse_json(bytes)) {
        auto files = vm::read_copy_out_files(*doc);
        if (files) {
            for (const auto& f : *files) {
                auto rel = vm::payload_relative_path(f.path, {"/sessions/w", "/tmp/"});
                if (rel) {
                    ORVO_FUZZ_CHECK(!rel->empty() && !rel->starts_with('/'));
                    ORVO_FUZZ_CHECK(*rel == "sessions/w" || rel->starts_with("sessions/w/") || *rel == "tmp" ||
                                    rel->starts_with("tmp/"));
                }
                (void)vm::decode_payload_base64(f.content_base64);
            }
        }
    }
    // Any text as base64: a success re-encodes to the same letters.
    if (auto decoded = vm::decode_payload_base64(bytes)) {
        std::string clean;
        for (char c : bytes)
            if (c != ' ' && c != '\r' && c != '\n') clean += c;
        ORVO_FUZZ_CHECK(decoded->size() <= clean.size() / 4 * 3);
        if (clean.find('=') == std::string::npos) ORVO_FUZZ_CHECK(orvo::core::encode_base64(*decoded) == clean);
    }
    auto rel = vm::payload_relative_path(bytes, {"/"});
    if (rel) {
        ORVO_FUZZ_CHECK(rel->find('\0') == std::string::npos);
        for (std::size_t i = 0; i <= rel->size();) {
            auto j = rel->find('/', i);
            if (j == std::string::npos) j = rel->size();
            const auto part = rel->substr(i, j - i);
            ORVO_FUZZ_CHECK(!part.empty() && part != "." && part != "..");
            i = j + 1;
        }
    }
    return 0;
}
