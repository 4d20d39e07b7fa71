#include "comm/marketplace/marketplace_records.h"

#include <nlohmann/json.hpp>

namespace orvo::comm {

const core::JsonRecord<Author>& json_record(core::JsonTag<Author>) {
    using R = Author;
    static const core::JsonRecord<R> record("Author", {
                                                          core::json_field("id", &R::id),
                                                          core::json_field("name", &R::name),
                                                          core::json_field("verified", &R::verified),
                                                      });
    return record;
}

const core::JsonRecord<SkillDetail>& json_record(core::JsonTag<SkillDetail>) {
    using R = SkillDetail;
    static const core::JsonRecord<R> record("SkillDetail",
                                            {
                                                core::json_required("id", &R::id),
                                                core::json_field("name", &R::name),
                                                core::json_field("slug", &R::slug),
                                                core::json_field("description", &R::description),
                                                core::json_field("icon", &R::icon),
                                                core::json_field("category", &R::category),
                                                core::json_field("version", &R::version),
                                                core::json_field("author", &R::author),
                                                core::json_field("installCount", &R::install_count),
                                                core::json_field("rating", &R::rating),
                                                core::json_field("reviewCount", &R::review_count),
                                                core::json_field("isInstalled", &R::is_installed),
                                                core::json_field("status", &R::status),
                                                core::json_field("price", &R::price),
                                                core::json_field("featured", &R::featured),
                                                core::json_field("code", &R::code),
                                                core::json_field("type", &R::type),
                                                core::json_field("manifestUrl", &R::manifest_url),
                                                core::json_field("manifest", &R::manifest),
                                                core::json_field("contentMd", &R::content_md),
                                                core::json_field("typeConfig", &R::type_config),
                                                core::json_field("downloadUrl", &R::download_url),
                                                core::json_field("longDesc", &R::long_desc),
                                                core::json_field("features", &R::features),
                                                core::json_field("tools", &R::tools),
                                                core::json_field("worksWith", &R::works_with),
                                                core::json_field("serverType", &R::server_type),
                                                core::json_field("authType", &R::auth_type),
                                                core::json_field("hasAuth", &R::has_auth),
                                                core::json_field("ratingDistribution", &R::rating_distribution),
                                                core::json_field("developer", &R::developer),
                                                core::json_field("pricing", &R::pricing),
                                                core::json_field("requiredSkills", &R::required_skills),
                                                core::json_field("requiredPlugins", &R::required_plugins),
                                                core::json_field("usedBy", &R::used_by),
                                                core::json_field("platforms", &R::platforms),
                                                core::json_field("screenshots", &R::screenshots),
                                            });
    return record;
}

core::JsonResult<SkillDetail> parse_skill_detail(std::string_view body) {
    core::JsonReader r(body);
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    // The positional form is the author's only.
    if (*kind != core::JsonKind::object) return std::unexpected(r.invalid_type("struct SkillDetail"));
    SkillDetail out;
    if (auto s = json_record(core::JsonTag<SkillDetail>{}).read(r, out); !s)
        return std::unexpected(std::move(s.error()));
    if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
    return out;
}

core::JsonValue skill_detail_to_json(const SkillDetail& item) {
    // nlohmann's objects keep their members in key order.
    return core::JsonValue(nlohmann::json::parse(core::write_json(item)));
}

const core::JsonRecord<AgentDetailResponse>& json_record(core::JsonTag<AgentDetailResponse>) {
    using R = AgentDetailResponse;
    static const core::JsonRecord<R> record("AgentDetailResponse",
                                            {
                                                core::json_required("id", &R::id),
                                                core::json_field("slug", &R::slug),
                                                core::json_field("name", &R::name),
                                                core::json_field("version", &R::version),
                                                core::json_field("description", &R::description),
                                                core::json_field("author", &R::author),
                                                core::json_field("contentMd", &R::content_md),
                                                core::json_field("typeConfig", &R::type_config),
                                                core::json_field("downloadUrl", &R::download_url),
                                                core::json_field("signingKeyId", &R::signing_key_id),
                                                core::json_field("departments", &R::departments),
                                            });
    return record;
}

}  // namespace orvo::comm
