// KDE Connect's message records as the phone's daemon sends them: any
// serialised D-Bus value, read as a record or refused, never a crash; a
// record's texts are valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/utf8.h"
#include "fuzz_support.h"
#include "platform/kdeconnect_message.h"

namespace fuzz = orvo::fuzz;
namespace platform = orvo::platform;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    // The first byte picks the type the bytes are read as: a bare variant,
    // or the record itself.
    const char* types[] = {"v", "(isa(s)xiixixa(xsss))", "(isa(s)xiix)", "av"};
    const char* type = size ? types[data[0] % 4] : "v";
    GBytes* bytes = g_bytes_new(size ? data + 1 : data, size ? size - 1 : 0);
    GVariant* value = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE));
    g_bytes_unref(bytes);
    const auto read = [](GVariant* v) {
        if (auto m = platform::read_phone_message(v)) {
            ORVO_FUZZ_CHECK(orvo::core::is_valid_utf8(m->body));
            for (const auto& a : m->addresses) ORVO_FUZZ_CHECK(orvo::core::is_valid_utf8(a));
            for (const auto& a : m->attachments) ORVO_FUZZ_CHECK(orvo::core::is_valid_utf8(a));
        }
    };
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("av"))) {
        for (gsize i = 0; i < g_variant_n_children(value) && i < 64; ++i) {
            GVariant* child = g_variant_get_child_value(value, i);
            read(child);
            g_variant_unref(child);
        }
    } else {
        read(value);
    }
    g_variant_unref(value);
    return 0;
}
