#include "server/surfaces/function_definition.h"

#include <array>
#include <span>

#include <nlohmann/json.hpp>

#include "core/json_record.h"

namespace orvo::server {

namespace {

const std::array<std::string, 4> kFields = {"name", "description", "parameters", "returnType"};
const std::array<std::string, 7> kReturnTypes = {"string", "number", "boolean", "array", "object", "any", "void"};

std::string one_of(std::span<const std::string> names) {
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", `" : "`") + names[i] + "`";
    return out;
}

core::JsonError data_error(std::string message) {
    return core::JsonError{core::JsonErrorCategory::data, std::move(message), 0, 0};
}

}  // namespace

std::string_view to_string(FunctionReturnType type) { return kReturnTypes[static_cast<std::size_t>(type)]; }

core::JsonResult<FunctionDefinition> read_function_definition(core::JsonReader& r) {
    if (auto s = r.begin_object("struct FunctionDefinition"); !s) return std::unexpected(s.error());
    FunctionDefinition def;
    std::array<bool, 4> seen{};
    for (;;) {
        std::string_view key;
        auto more = r.next_key(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        std::size_t index = 0;
        while (index < kFields.size() && kFields[index] != key) ++index;
        if (index == kFields.size()) {
            return std::unexpected(data_error("unknown field `" + std::string(key) + "`, expected " + one_of(kFields)));
        }
        if (seen[index]) return std::unexpected(data_error("duplicate field `" + kFields[index] + "`"));
        seen[index] = true;
        core::JsonStatus st;
        switch (index) {
            case 0: st = r.read_string(def.name); break;
            case 1: {
                auto null = r.take_null();
                if (!null) return std::unexpected(null.error());
                if (!*null) {
                    std::string d;
                    st = r.read_string(d);
                    if (st) def.description = std::move(d);
                }
                break;
            }
            case 2: {
                nlohmann::json value;
                st = r.read_any(value);
                if (st) def.parameters = core::JsonValue(std::move(value));
                break;
            }
            case 3: {
                std::string word;
                st = r.read_string(word, "variant identifier");
                if (!st) break;
                std::size_t t = 0;
                while (t < kReturnTypes.size() && kReturnTypes[t] != word) ++t;
                if (t == kReturnTypes.size()) {
                    return std::unexpected(data_error("unknown variant `" + word + "`, expected " + one_of(kReturnTypes)));
                }
                def.return_type = static_cast<FunctionReturnType>(t);
                break;
            }
        }
        if (!st) return std::unexpected(st.error());
    }
    for (std::size_t i : {0u, 2u, 3u}) {
        if (!seen[i]) return std::unexpected(data_error("missing field `" + kFields[i] + "`"));
    }
    return def;
}

core::JsonResult<FunctionDefinition> parse_function_definition(std::string_view text) {
    core::JsonReader r(text);
    auto def = read_function_definition(r);
    if (!def) return def;
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return def;
}

}  // namespace orvo::server
