// Feeds arbitrary bytes, read as a JSON document, to the masking of secret
// strings and to the restoring of masks sent back. No secret string survives
// the masking, and the masks sent back against the document they came from
// give that document again (when no string outside a secret was sealed text).
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "secrets/secret_members.h"

namespace fuzz = orvo::fuzz;
namespace secrets = orvo::secrets;
using Json = nlohmann::ordered_json;

namespace {

bool has_sealed_text(const Json& v) {
    if (v.is_string()) return v.get_ref<const std::string&>().starts_with("enc:");
    if (v.is_object() || v.is_array()) {
        for (const auto& e : v)
            if (has_sealed_text(e)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = Json::parse(fuzz::as_text(data, size), nullptr, false);
    if (doc.is_discarded()) return 0;
    (void)secrets::is_secret_member_name(fuzz::as_text(data, size));
    Json masked = doc;
    secrets::mask_secret_strings(masked);
    secrets::for_each_secret_string(masked, secrets::is_secret_member_name, [](std::string& s) {
        ORVO_FUZZ_CHECK(s.empty() || s == secrets::kMaskedSecret);
    });
    Json back = masked;
    secrets::restore_masked_secrets(back, doc);
    if (!has_sealed_text(doc)) ORVO_FUZZ_CHECK(back == doc);
    return 0;
}
