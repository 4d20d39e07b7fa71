#include "vm/vm_tool.h"

#include <array>

#include <nlohmann/json.hpp>

#include "tools/error_hints.h"
#include "tools/tool_context.h"
#include "tools/write_rules.h"
#include "vm/vm_manager.h"

namespace orvo::vm {
namespace {

constexpr std::string_view kDescription =
    "Isolated Linux VM for builds and toolchains not available on the host.\n"
    "\n"
    "Use this when the host machine lacks a required toolchain (Go, gcc, Docker, specific Python/Node versions) or "
    "when a clean build environment is needed.\n"
    "\n"
    "DO NOT use this for tasks that work fine on the host \u2014 shell, file ops, desktop automation, browser, plugins, "
    "and skills all run on the host directly.\n"
    "\n"
    "Resources and actions:\n"
    "- exec: Run a shell command in the VM (e.g. `go build`, `gcc`, `make`)\n"
    "- write_file: Write content to a file inside the VM\n"
    "- read_file: Read a file from the VM\n"
    "- copy_out: Copy files from VM to a host directory\n"
    "- list: List files in a VM directory\n"
    "- status: Check VM state\n"
    "- stop: Shut down the VM\n"
    "\n"
    "The VM boots on first use. Rootfs is downloaded from CDN on first launch.\n"
    "\n"
    "Examples:\n"
    "  vm(action: \"exec\", command: \"go build -o myapp ./cmd/server\")\n"
    "  vm(action: \"write_file\", path: \"/sessions/work/main.go\", content: \"package main...\")\n"
    "  vm(action: \"copy_out\", paths: [\"/sessions/work/myapp\"], dest: \"~/projects/myapp/\")\n"
    "  vm(action: \"exec\", command: \"python3 -m pytest\", timeout: 300)";

constexpr std::array<std::string_view, 7> kActions = {"exec", "write_file", "read_file", "copy_out",
                                                      "list", "status",     "stop"};

ActionResult status_action(VmSlot& slot) {
    auto r = slot.lock().read();
    if (!*r) return {"VM state: not started", false};
    const std::string accel = (*r)->accelerator();
    return {"VM state: " + debug_text((*r)->state()) + (accel.empty() ? "" : " (accelerator: " + accel + ")"), false};
}

ActionResult stop_action(VmSlot& slot) {
    return slot.stop() ? ActionResult{"VM stopped", false} : ActionResult{"VM was not running", false};
}

// A copy out of the guest writes into a host folder.
class VmCallRules final : public tools::CallRules, public tools::WriteRules {
public:
    std::vector<std::string> written_paths(const nlohmann::json& input) const override {
        if (tools::input_text(input, "action") != "copy_out") return {};
        auto dest = tools::input_text(input, "dest");
        if (!dest || dest->empty()) return {};
        return {*dest};
    }
};

class VmTool final : public tools::Tool {
public:
    VmTool(std::shared_ptr<VmSlot> slot, VmSetup setup) : slot_(std::move(slot)), setup_(std::move(setup)) {}

    std::string_view name() const override { return "vm"; }
    std::string description() const override { return std::string(kDescription); }
    nlohmann::json input_schema() const override {
        auto text = [](const char* d) { return nlohmann::json{{"type", "string"}, {"description", d}}; };
        nlohmann::json action = text("REQUIRED. The VM operation to perform.");
        action["enum"] = kActions;
        return {{"type", "object"},
                {"properties",
                 {{"action", action},
                  {"command", text("Shell command to run (for action: exec).")},
                  {"path", text("File path inside the VM (for read_file, write_file, list).")},
                  {"content", text("File content to write (for action: write_file).")},
                  {"paths",
                   {{"type", "array"},
                    {"description", "VM paths to copy out (for action: copy_out)."},
                    {"items", {{"type", "string"}}}}},
                  {"dest", text("Host destination directory (for action: copy_out).")},
                  {"timeout", {{"type", "integer"}, {"description", "Timeout in seconds for exec (default: 120)."}}}}},
                {"required", {"action"}}};
    }
    bool deferred_hint() const override { return true; }
    bool external_effect_hint(const nlohmann::json&) const override { return true; }
    const tools::CallRules& call_rules() const override {
        static const VmCallRules rules;
        return rules;
    }

    tools::ToolResult execute(const tools::ToolContext& ctx, nlohmann::json input) const override {
        const ActionResult r = dispatch(ctx, input);
        return r.error ? tools::tool_result_error(r.text) : tools::tool_result_ok(r.text);
    }

private:
    ActionResult dispatch(const tools::ToolContext& ctx, const nlohmann::json& input) const {
        const nlohmann::json* action = input.is_object() && input.contains("action") ? &input["action"] : nullptr;
        if (!action || !action->is_string())
            return {tools::missing_param_error("vm", "action",
                                               "vm(action: \"exec\", command: \"ls -la\")\nAvailable actions: exec, "
                                               "write_file, read_file, copy_out, list, status, stop"),
                    true};
        const auto& a = action->get_ref<const std::string&>();
        if (a == "exec") return exec_action(*slot_, setup_, input);
        if (a == "write_file") return write_file_action(*slot_, setup_, input);
        if (a == "read_file") return read_file_action(*slot_, setup_, input);
        if (a == "copy_out") return copy_out_action(*slot_, setup_, input, ctx.allowed_paths);
        if (a == "list") return list_action(*slot_, setup_, input);
        if (a == "status") return status_action(*slot_);
        if (a == "stop") return stop_action(*slot_);
        return {"Unknown vm action: `" + a + "`. Use: exec, write_file, read_file, copy_out, list, status, stop", true};
    }

    std::shared_ptr<VmSlot> slot_;
    VmSetup setup_;
};

}  // namespace

std::shared_ptr<tools::Tool> make_vm_tool(std::shared_ptr<VmSlot> slot, VmSetup setup) {
    return std::make_shared<VmTool>(std::move(slot), std::move(setup));
}

}  // namespace orvo::vm
