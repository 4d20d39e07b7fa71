#include "tools/publisher_tool/publisher_tool.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_api.h"
#include "comm/cloud/cloud_client.h"
#include "comm/cloud/cloud_path.h"
#include "comm/marketplace/marketplace_api.h"
#include "config/data_dir.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/agent_queries.h"
#include "tools/call_rules.h"
#include "tools/error_hints.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

constexpr std::size_t k_summary_bytes = 200;
constexpr std::int64_t k_agent_scan = 500;

std::string text_member(const json& input, const char* key) { return input_text(input, key).value_or(""); }

// The whole file when it exists and reads as UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    if (!core::is_valid_utf8(text)) return std::nullopt;
    return text;
}

// One list item: its id (required), name, version, description, status and
// whether it is installed.
struct ListedArtifact {
    std::string id, name, version, description, status;
    bool installed = false;
};

std::optional<std::vector<ListedArtifact>> decode_list(const json& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto skills = answer.find("skills");
    if (skills == answer.end() || !skills->is_array()) return std::nullopt;
    std::vector<ListedArtifact> out;
    for (const auto& item : *skills) {
        if (!item.is_object()) return std::nullopt;
        auto id = item.find("id");
        if (id == item.end() || !id->is_string()) return std::nullopt;
        ListedArtifact a{.id = id->get<std::string>()};
        a.name = text_member(item, "name");
        a.version = text_member(item, "version");
        a.description = text_member(item, "description");
        a.status = text_member(item, "status");
        auto inst = item.find("isInstalled");
        a.installed = inst != item.end() && inst->is_boolean() && inst->get<bool>();
        out.push_back(std::move(a));
    }
    return out;
}

struct Artifact {
    std::string name;
    std::string type;
    json body;
};

class PublisherTool final : public Tool {
public:
    PublisherTool(std::shared_ptr<db::Store> store, std::optional<std::string> api)
        : store_(std::move(store)), api_(std::move(api)) {}

    std::string_view name() const override { return "publisher"; }
    std::string description() const override {
        return "Publish skills and agents to OrvoAI marketplace.\n\n"
               "Actions:\n"
               "- publish: publish a local skill or agent to OrvoAI\n"
               "- list: list your published artifacts on OrvoAI\n"
               "- status: check review/publication status of an artifact\n\n"
               "EXAMPLES:\n"
               "  publisher(action: \"publish\", type: \"agent\", name: \"marketing-manager\", version: \"1.0.0\", "
               "visibility: \"private\")\n"
               "  publisher(action: \"publish\", type: \"skill\", name: \"seo-audit\", version: \"1.0.0\", visibility: "
               "\"public\")\n"
               "  publisher(action: \"list\")\n"
               "  publisher(action: \"status\", id: \"artifact-uuid\")\n\n"
               "Visibility: \"private\" (only you), \"kinn\" (shared with kinns), \"public\" (marketplace, auto-submits "
               "for review)";
    }
    json input_schema() const override {
        auto str = [](std::string_view d) { return json{{"type", "string"}, {"description", d}}; };
        json props = {
            {"action",
             {{"type", "string"}, {"description", "Action to perform"}, {"enum", {"publish", "list", "status"}}}},
            {"type", {{"type", "string"}, {"description", "Artifact type (for publish)"}, {"enum", {"agent", "skill"}}}},
            {"name", str("Local agent or skill name (for publish)")},
            {"version", str("Version string (for publish, default: 1.0.0)")},
            {"visibility",
             {{"type", "string"},
              {"description", "Visibility: private (default), kinn, or public (for publish)"},
              {"enum", {"private", "kinn", "public"}}}},
            {"id", str("OrvoAI artifact ID (for status)")},
        };
        return {{"type", "object"}, {"properties", std::move(props)}, {"required", {"action"}}};
    }
    bool deferred_hint() const override { return true; }
    bool external_effect_hint(const json&) const override { return true; }

    ToolResult execute(const ToolContext&, json input) const override {
        const auto action = text_member(input, "action");
        if (action == "status") return status(input);
        if (action == "list") return list();
        if (action == "publish") return publish(input);
        return tool_result_error("Unknown action '" + action + "'. Available: publish, list, status");
    }

private:
    std::expected<std::shared_ptr<comm::CloudClient>, std::string> client() const {
        auto c = comm::cloud_client_for_tools(*store_, api_);
        if (!c) return std::unexpected("OrvoAI connection required: " + c.error());
        return c;
    }

    ToolResult status(const json& input) const {
        const auto id = text_member(input, "id");
        if (id.empty())
            return tool_result_error(
                missing_param_error("status", "id", R"(publisher(action: "status", id: "artifact-uuid-here"))"));
        auto c = client();
        if (!c) return tool_result_error(c.error());
        auto detail = comm::get_skill_detail(**c, id);
        if (!detail) return tool_result_error("Failed to fetch artifact: " + detail.error());
        return tool_result_ok("**" + detail->name + "** v" + detail->version + "\nStatus: " + detail->status +
                              "\nType: " + detail->type.value_or("unknown") + "\nCode: " +
                              detail->code.value_or("none"));
    }

    ToolResult list() const {
        auto c = client();
        if (!c) return tool_result_error(c.error());
        auto answer = comm::cloud_api_get(**c, "GET", "/api/v1/skills?limit=100");
        if (!answer) return tool_result_error("Failed to list artifacts: " + answer.error());
        auto items = decode_list(*answer);
        if (!items) return tool_result_error("Failed to list artifacts: decode response: unexpected answer shape");
        if (items->empty()) return tool_result_ok("No published artifacts on OrvoAI.");
        std::string out = "## Published Artifacts\n\n";
        for (const auto& a : *items)
            out += "- **" + a.name + "** v" + a.version + " [" + (a.installed ? "installed" : a.status) + "] — " +
                   a.description + "\n  ID: `" + a.id + "`\n";
        return tool_result_ok(std::move(out));
    }

    std::expected<Artifact, std::string> local_agent(const std::string& name) const {
        auto rows = db::list_agents(*store_, k_agent_scan);
        if (!rows) return std::unexpected("Failed to query agents: " + rows.error().to_string());
        const auto wanted = core::lowercase_unicode(name);
        for (const auto& row : *rows) {
            if (core::lowercase_unicode(row.name) != wanted && row.id != name) continue;
            json body = {{"name", row.name},
                         {"description", row.description},
                         {"type", "agent"},
                         {"manifestContent", row.agent_md}};
            if (!row.frontmatter.empty() && row.frontmatter != "{}") {
                auto parsed = json::parse(row.frontmatter, nullptr, false);
                body["typeConfig"] = parsed.is_discarded() ? json::object() : parsed;
            }
            return Artifact{row.name, "agent", std::move(body)};
        }
        return std::unexpected("Agent '" + name + "' not found locally.");
    }

    std::expected<Artifact, std::string> local_skill(const std::string& name) const {
        const std::string missing =
            "Skill '" + name + "' not found. Check that SKILL.md exists in the skills directory.";
        if (name.find('/') != std::string::npos || name == "." || name == "..") return std::unexpected(missing);
        auto dir = config::resolve_data_dir();
        const std::filesystem::path root = dir ? *dir : std::filesystem::path(".");
        for (const auto* place : {"user/skills", "orvo/skills"}) {
            auto text = read_utf8_file(root / place / name / "SKILL.md");
            if (!text) continue;
            json body = {{"name", name},
                         {"description", skill_description_from_markdown(*text)},
                         {"type", "skill"},
                         {"manifestContent", *text}};
            return Artifact{name, "skill", std::move(body)};
        }
        return std::unexpected(missing);
    }

    ToolResult publish(const json& input) const {
        const auto name = text_member(input, "name");
        if (name.empty())
            return tool_result_error(missing_param_error(
                "publish", "name", R"(publisher(action: "publish", name: "my-agent", type: "agent", version: "1.0.0"))"));
        const auto version = input_text(input, "version").value_or("1.0.0");
        const auto visibility = input_text(input, "visibility").value_or("private");
        auto c = client();
        if (!c) return tool_result_error(c.error());
        const auto type = text_member(input, "type");
        if (type != "agent" && type != "skill") return tool_result_error("'type' must be 'agent' or 'skill'");
        auto artifact = type == "agent" ? local_agent(name) : local_skill(name);
        if (!artifact) return tool_result_error(artifact.error());
        artifact->body["version"] = version;
        artifact->body["visibility"] = visibility;
        auto published = comm::cloud_api_get(**c, "POST", "/api/v1/skills", &artifact->body);
        if (!published) return tool_result_error("Publish failed: " + published.error());
        const json& answer = *published;
        std::optional<std::string> id;
        if (answer.is_object())
            if (auto it = answer.find("id"); it != answer.end() && it->is_string()) id = it->get<std::string>();
        const std::string head = "Published **" + artifact->name + "** (" + artifact->type + ") v" + version;
        if (visibility != "public")
            return tool_result_ok(head + " to OrvoAI as " + visibility + ".\nArtifact ID: " + id.value_or("unknown"));
        // Without an id there is nothing to submit: a review of "unknown"
        // would be refused or reach another artifact.
        if (!id) return tool_result_ok(head + " to OrvoAI but no artifact id returned; not submitted for review");
        const json submit = {{"version", version}};
        auto submitted =
            comm::cloud_api_get(**c, "POST", "/api/v1/skills/" + comm::encode_path_segment(*id) + "/submit", &submit);
        if (!submitted)
            return tool_result_ok(head + " to OrvoAI (artifact: " + *id +
                                  ") but review submission failed: " + submitted.error());
        return tool_result_ok(head + " to OrvoAI and submitted for marketplace review.\nArtifact ID: " + *id);
    }

    std::shared_ptr<db::Store> store_;
    std::optional<std::string> api_;
};

}  // namespace

std::string skill_description_from_markdown(std::string_view text) {
    std::vector<std::string_view> lines;
    for (auto line : core::split_at(text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    std::size_t i = 0;
    while (i < lines.size() && (core::trim_unicode(lines[i]).empty() || lines[i].starts_with("#") ||
                                lines[i].starts_with("---")))
        ++i;
    std::string out;
    for (; i < lines.size() && !core::trim_unicode(lines[i]).empty(); ++i) {
        if (!out.empty()) out += ' ';
        out += lines[i];
    }
    if (out.size() > k_summary_bytes) {
        out.resize(core::floor_char_boundary(out, k_summary_bytes));
        out += "...";
    }
    return out;
}

std::shared_ptr<Tool> make_publisher_tool(std::shared_ptr<db::Store> store, std::optional<std::string> api_base_url) {
    if (!store) return nullptr;
    return std::make_shared<PublisherTool>(std::move(store), std::move(api_base_url));
}

}  // namespace orvo::tools
