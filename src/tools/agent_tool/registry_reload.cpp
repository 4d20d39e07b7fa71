// The registry's reload: an agent's row, automations and loaded entry
// brought back in line with its folder, after an optional comparison with
// the version the marketplace offers (and an upgrade when asked).
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/marketplace/marketplace_api.h"
#include "comm/marketplace/marketplace_records.h"
#include "core/fs.h"
#include "core/text.h"
#include "db/agent_queries.h"
#include "tools/agent_tool/agent_registry.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/error_hints.h"

namespace orvo::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kArrow = " \xE2\x86\x92 ";  // " → "

// A missing key and a value that is not a JSON boolean both count as false, so the string "true"
// does not start an upgrade.
bool flag(const json& input, const char* key) {
    auto it = input.find(key);
    return it != input.end() && it->is_boolean() && it->get<bool>();
}

// The `version` of the folder's manifest.json; "unknown" when it cannot be
// read.
std::string installed_version(const fs::path& folder) {
    auto text = core::read_file(folder / "manifest.json");
    if (!text) return "unknown";
    // With exceptions switched off, broken JSON comes back as a discarded value. That is not an
    // object, so it ends as "unknown" on the next line.
    const json manifest = json::parse(*text, nullptr, false);
    if (!manifest.is_object()) return "unknown";
    auto it = manifest.find("version");
    return it != manifest.end() && it->is_string() ? it->get<std::string>() : "unknown";
}

// The texts on their way from the row to the write at the end of registry_reload. They start as
// copies of the row, may be replaced by what an upgrade wrote, and then by the folder's files. The
// messages double as the record of whether anything happened: an empty list means there is nothing
// to report.
struct Working {
    std::string name;
    std::string description;
    std::string agent_md;
    std::string definition;
    std::vector<std::string> messages;
};

// Puts every message on a line of its own behind a dash. The callers arrive here with at least one
// message; an empty list would leave a bare dash.
std::string answer(const std::string& name, const std::vector<std::string>& messages) {
    return "Agent '" + name + "':\n- " + fmt::format("{}", fmt::join(messages, "\n- "));
}

// The comparison with the marketplace; an upgrade when `apply`.
void check_update(const AgentTool& tool, const db::AgentRow& row, const fs::path& folder, bool apply, Working& w) {
    // Every way out of this function adds one message, and the check without an upgrade relies on
    // that for its answer. Failures are messages too, not errors, so a reload with apply_update
    // still goes on to read the folder.
    auto client = comm::cloud_client_for_tools(*tool.store(), tool.cloud_api_url());
    if (!client) {
        w.messages.push_back("OrvoAI not connected \xE2\x80\x94 cannot check for updates");
        return;
    }
    auto item = comm::get_skill_detail(**client, row.id);
    if (!item) {
        w.messages.push_back("failed to check for updates: " + item.error());
        return;
    }
    const std::string local = installed_version(folder);
    const std::string& remote = item->version;
    // The versions are compared as text for equality, with no ordering. A local "unknown" against
    // a remote "1.2.0" therefore counts as an update, while an empty remote version leaves nothing
    // to compare and reports the agent as up to date.
    if (remote.empty() || remote == local) {
        w.messages.push_back("up to date (version " + local + ")");
        return;
    }
    if (!apply) {
        w.messages.push_back("update available: " + local + std::string(kArrow) + remote +
                             " (use apply_update: true to upgrade)");
        return;
    }
    // Looked at after the version check, so an agent that is up to date gets that answer even
    // where no upgrade function is set.
    const auto& upgrade = tool.upgrade_agent();
    if (!upgrade) {
        w.messages.push_back("upgrade failed: agent upgrade requires the running app (no installer configured)");
        return;
    }
    if (auto up = upgrade(**client, row.id, row.name, row.kind.value_or("")); !up) {
        w.messages.push_back("upgrade failed: " + up.error());
        return;
    }
    // What the upgrade wrote is what the reload goes on from.
    if (auto again = db::get_agent(*tool.store(), row.id); again && *again) {
        // The working copies are replaced, not the caller's row. read_folder compares against
        // them, so a text that the row and the folder now share is not reported as reloaded. If
        // the second read of the row fails, the earlier copies stay.
        const db::AgentRow& fresh = **again;
        w.name = fresh.name;
        w.description = fresh.description;
        w.agent_md = fresh.agent_md;
        w.definition = fresh.frontmatter;
    }
    w.messages.push_back("upgraded from " + local + std::string(kArrow) + remote);
}

// The folder's AGENT.md and agent.json over the working copies.
void read_folder(AgentRegistry& registry, const db::AgentRow& row, const fs::path& folder, Working& w) {
    // With an error code passed, a failing existence check counts as a missing file instead of
    // throwing.
    std::error_code ec;
    if (fs::exists(folder / "AGENT.md", ec)) {
        // A read failure leaves a message and keeps the working text; agent.json is still tried
        // afterwards.
        if (auto text = core::read_file(folder / "AGENT.md"); !text) {
            w.messages.push_back("failed to read AGENT.md: " + text.error().message());
        } else if (*text != w.agent_md) {
            w.agent_md = std::move(*text);
            w.messages.push_back("AGENT.md reloaded");
        }
    }
    if (!fs::exists(folder / "agent.json", ec)) return;
    auto text = core::read_file(folder / "agent.json");
    if (!text) {
        w.messages.push_back("failed to read agent.json: " + text.error().message());
        return;
    }
    // White space around the definition does not count as a change, unlike AGENT.md, which is
    // compared exactly. The text stored below is the untrimmed one.
    if (core::trim_unicode(*text) == core::trim_unicode(w.definition)) return;
    auto config = qapp::agent::parse_agent_config(*text);
    if (!config) {
        w.messages.push_back("agent.json invalid, skipped: " + config.error().display());
        return;
    }
    // Reached after the parse succeeded, so an invalid file leaves both the stored definition and
    // the registered automations as they were.
    w.definition = std::move(*text);
    registry.reregister_automations(row.id, config->workflows);
    w.messages.push_back(fmt::format("agent.json reloaded ({} workflows, {} inputs)", config->workflows.size(),
                                     config->inputs.size()));
}

}  // namespace

ToolResult registry_reload(const AgentTool& tool, AgentRegistry& registry, const json& input) {
    auto name = input_text(input, "name");
    if (!name || name->empty())
        return tool_result_error(
            missing_param_error("reload", "name", R"(agent(resource: "registry", action: "reload", name: "my-agent"))"));
    if (!tool.store()) return tool_result_error("Failed to query agents: no database");
    const db::Store& store = *tool.store();
    auto found = find_agent_row(store, *name);
    if (!found) return tool_result_error("Failed to query agents: " + found.error().to_string());
    if (!*found) return tool_result_error("Agent '" + *name + "' not found.");
    // Held by value for the whole call: even after an upgrade, the id for the write and the
    // refresh comes from this copy, and the new texts come from `w`.
    const db::AgentRow row = **found;
    Working w{row.name, row.description, row.agent_md, row.frontmatter, {}};
    const AgentFolderView folder = registry.folder_of(row);

    const bool check = flag(input, "check_update");
    const bool apply = flag(input, "apply_update");
    // Only a package from the marketplace (in the installed agents folder)
    // has a version there to compare with.
    if ((check || apply) && folder.installed) {
        check_update(tool, row, folder.path, apply, w);
        // A check alone ends here, before the folder's texts are read or the row is written. With
        // both flags set, apply_update wins and the reload goes on.
        if (!apply) return tool_result_ok(answer(row.name, w.messages));
    }

    std::error_code ec;
    // symlink_status does not follow links, so a link at the folder's path counts as present even
    // when its target is gone.
    if (!fs::exists(fs::symlink_status(folder.path, ec))) {
        // Messages can exist here when an upgrade was tried. In that case the missing folder is no
        // error, and the working copies are still written and the outcome answered.
        if (w.messages.empty())
            return tool_result_error("Filesystem directory not found: " + folder.path.string() + ". Cannot reload.");
    } else {
        read_folder(registry, row, folder.path, w);
        // No message means that no file differed and none failed to read, so the write is skipped.
        if (w.messages.empty()) return tool_result_ok("Agent '" + row.name + "' is already in sync.");
    }
    // The row is written before the loaded entry is refreshed, so a failed write leaves the live
    // agent on its earlier texts.
    if (auto r = write_agent_texts(store, row, w.name, w.description, w.agent_md, w.definition); !r)
        return tool_result_error("Failed to update DB: " + r.error().to_string());
    if (registry.refresh_loaded(row.id, w.name, w.agent_md, w.definition)) w.messages.push_back("live agent updated");
    return tool_result_ok(answer(w.name, w.messages));
}

}  // namespace orvo::tools
