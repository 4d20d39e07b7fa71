// The install-code recogniser: any bytes give no code, or a code whose text
// is 14 bytes of the input, of its kind's prefix and the alphabet.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "qapp/install_code.h"

namespace fuzz = orvo::fuzz;
namespace qapp = orvo::qapp;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto code = qapp::parse_install_code(input);
    if (!code) return 0;
    const std::string_view t = code->text;
    ORVO_FUZZ_CHECK(t.size() == qapp::install_code_length);
    ORVO_FUZZ_CHECK(t.data() >= input.data() && t.data() + t.size() <= input.data() + input.size());
    ORVO_FUZZ_CHECK(t[4] == '-' && t[9] == '-');
    const auto prefix = qapp::install_code_prefix(code->kind);
    for (std::size_t i = 0; i < 4; ++i) ORVO_FUZZ_CHECK((t[i] & ~0x20) == prefix[i]);
    for (std::size_t i = 5; i < t.size(); ++i) {
        if (i == 9) continue;
        const char upper = t[i] >= 'a' && t[i] <= 'z' ? static_cast<char>(t[i] - 32) : t[i];
        ORVO_FUZZ_CHECK(qapp::install_code_alphabet.find(upper) != std::string_view::npos);
    }
    return 0;
}
