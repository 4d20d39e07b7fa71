#pragma once
// Carrying out an install code: one core that runs the installer of the
// code's kind over the few services an install needs, and the policy of
// who may install which kind. The front ends (the interface's chat, the
// tools and channels, the HTTP routes) word their own events and replies.
//
//   auto outcome = tools::run_code_installer(services, code->kind, code->text);
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qapp/install_code.h"

namespace orvo::db {
class Store;
}
namespace orvo::qapp {
class PluginStore;
}

namespace orvo::tools {

class SkillLoader;

// Sends one client event; may be empty.
using CodeEventSink = std::function<void(std::string_view type, const nlohmann::json& data)>;

struct InstallServices {
    std::shared_ptr<db::Store> store;
    std::string api_base_url;
    // Where marketplace skills are written (the data directory's orvo/skills).
    std::filesystem::path skills_root;
    // Loaded again after a skill lands; may be empty.
    std::shared_ptr<SkillLoader> skills;
    // The clients' events of the installs' background work (dependencies).
    CodeEventSink events;
    // Where installed plugins are found; none: no plugin counts as present.
    std::shared_ptr<qapp::PluginStore> plugins;
};

struct InstallOutcome {
    std::string message;  // "Installed skill: Web Search"
    std::optional<std::string> artifact_name;
    std::optional<std::string> artifact_id;
    std::optional<std::string> artifact_type;  // none: the kind's code type stands in
    bool needs_auth = false;
};

// A text of an event, or JSON null when there is none.
nlohmann::json text_or_null(const std::optional<std::string>& text);

// The installer of `kind` on `code` (as typed): its outcome, or the text the
// user sees ("not connected to OrvoAI", "install_skill: code not found: ...").
std::expected<InstallOutcome, std::string> run_code_installer(const InstallServices& services,
                                                              qapp::InstallCodeKind kind, std::string_view code);

// Where a code came from.
enum class CodeSource : std::uint8_t { interface, http, cloud_install_event, channel, cloud_conversation, tool };

// Why a code of `kind` from `source` is not installed, or none: account
// links only from this machine's user, and the kinds that run code or act
// for the user only from the Orvo app itself.
std::optional<std::string> install_code_refusal(CodeSource source, qapp::InstallCodeKind kind);

// The skill kind's installer: the code redeemed (or found in the product
// list), the skill written, its version recorded and the skills reloaded.
std::expected<InstallOutcome, std::string> install_skill_from_code(const InstallServices& services,
                                                                   std::string_view code);

// The Kinn join kind's installer: the code sent to the cloud, the Kinn
// joined reported ("Joined kinn k1"); nothing is stored here.
std::expected<InstallOutcome, std::string> join_kinn_from_code(const InstallServices& services,
                                                               std::string_view code);

}  // namespace orvo::tools
