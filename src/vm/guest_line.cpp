#include "vm/guest_line.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"

namespace orvo::vm {
namespace {

VmError protocol(std::string text) { return VmError::of(VmError::Kind::ProtocolError, std::move(text)); }

// An optional text member of the params: absent or null is none.
std::expected<std::optional<std::string>, VmError> text_member(const nlohmann::json& params, const char* name) {
    auto it = params.find(name);
    if (it == params.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected(protocol(std::string("notification member `") + name + "` is not a string"));
    return std::optional<std::string>(it->get<std::string>());
}

std::expected<VmEvent, VmError> read_event(const nlohmann::json& doc) {
    VmEvent ev;
    ev.method = doc.at("method").get<std::string>();
    auto pit = doc.find("params");
    if (pit == doc.end() || pit->is_null()) return ev;
    if (!pit->is_object()) return std::unexpected(protocol("notification params are not an object"));
    const auto& p = *pit;
    auto pid = text_member(p, "process_id");
    if (!pid) return std::unexpected(pid.error());
    ev.process_id = pid->value_or("");
    for (auto [name, slot] : {std::pair{"data", &ev.data}, std::pair{"exit_text", &ev.exit_text},
                              std::pair{"error", &ev.error}, std::pair{"status", &ev.status}}) {
        auto v = text_member(p, name);
        if (!v) return std::unexpected(v.error());
        *slot = std::move(*v);
    }
    if (auto it = p.find("code"); it != p.end() && !it->is_null()) {
        if (!it->is_number_integer()) return std::unexpected(protocol("notification member `code` is not an integer"));
        const auto v = it->get<std::int64_t>();
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
            return std::unexpected(protocol("notification member `code` is out of range"));
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            return std::unexpected(protocol("notification member `code` is out of range"));
        ev.code = static_cast<std::int32_t>(v);
    }
    if (auto it = p.find("oom"); it != p.end() && !it->is_null()) {
        if (!it->is_number_unsigned())
            return std::unexpected(protocol("notification member `oom` is not a non-negative integer"));
        ev.oom = it->get<std::uint64_t>();
    }
    return ev;
}

}  // namespace

std::expected<GuestMessage, VmError> parse_guest_line(std::string_view line) {
    if (line.size() > kMaxGuestLine) return std::unexpected(VmError::too_large(line.size(), kMaxGuestLine));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto doc = core::parse_json_strict(line);
    if (!doc) return std::unexpected(protocol(doc.error().text()));
    if (!doc->is_object()) return std::unexpected(protocol("message is not a JSON object"));
    const auto id = doc->find("id");
    const auto method = doc->find("method");
    if (id != doc->end()) {
        if (method != doc->end()) return std::unexpected(protocol("message has both `id` and `method`"));
        if (!id->is_number_unsigned()) return std::unexpected(protocol("reply `id` is not a non-negative integer"));
        GuestReply r;
        r.id = id->get<std::uint64_t>();
        auto err = doc->find("error");
        if (err != doc->end() && !err->is_null()) {
            r.reply.success = false;
            if (err->is_string()) r.reply.error = err->get<std::string>();
            return r;
        }
        r.reply.success = true;
        if (auto res = doc->find("result"); res != doc->end()) r.reply.result = std::move(*res);
        return r;
    }
    if (method == doc->end()) return std::unexpected(protocol("message has neither `id` nor `method`"));
    if (!method->is_string()) return std::unexpected(protocol("notification `method` is not a string"));
    auto ev = read_event(*doc);
    if (!ev) return std::unexpected(ev.error());
    return std::move(*ev);
}

std::optional<std::uint64_t> reply_id_of(std::string_view line) {
    if (line.size() > kMaxGuestLine) return std::nullopt;
    auto doc = core::parse_json(line);
    if (!doc || !doc->is_object() || doc->contains("method")) return std::nullopt;
    auto id = doc->find("id");
    if (id == doc->end() || !id->is_number_unsigned()) return std::nullopt;
    return id->get<std::uint64_t>();
}

}  // namespace orvo::vm
