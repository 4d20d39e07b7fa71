#include "tools/install/detail_text.h"

#include <nlohmann/json.hpp>

#include "comm/marketplace/marketplace_records.h"

namespace orvo::tools {

std::optional<std::string> detail_content_text(const comm::SkillDetail& detail) {
    if (detail.manifest.has_value()) {
        const nlohmann::json& m = *detail.manifest;
        if (m.is_string() && !m.get_ref<const std::string&>().empty()) return m.get<std::string>();
        if (!m.is_null() && !m.is_string()) return m.dump();
    }
    if (detail.content_md && !detail.content_md->empty()) return detail.content_md;
    return std::nullopt;
}

}  // namespace orvo::tools
