#pragma once
// The `vm` tool: one Linux guest for builds and toolchains the host lacks,
// shared by every agent through one slot.
#include <memory>
#include <string>

#include "tools/tool.h"
#include "vm/vm_slot.h"

namespace orvo::vm {

// What one action gives back: the result text and its error flag.
struct ActionResult {
    std::string text;
    bool error = false;
};

std::shared_ptr<tools::Tool> make_vm_tool(std::shared_ptr<VmSlot> slot, VmSetup setup);

// The actions, each with the call's whole input (vm_actions.cpp).
ActionResult exec_action(VmSlot& slot, const VmSetup& setup, const nlohmann::json& input);
ActionResult read_file_action(VmSlot& slot, const VmSetup& setup, const nlohmann::json& input);
ActionResult write_file_action(VmSlot& slot, const VmSetup& setup, const nlohmann::json& input);
ActionResult list_action(VmSlot& slot, const VmSetup& setup, const nlohmann::json& input);
// `allowed_paths`: the calling agent's path scope (empty: none).
ActionResult copy_out_action(VmSlot& slot, const VmSetup& setup, const nlohmann::json& input,
                             const std::vector<std::string>& allowed_paths);

// exec's output as the model sees it: stdout, "[stderr]\n" and stderr, the
// "[exit code: N]" line, or "(no output)".
ActionResult compose_exec_result(const std::string& out, const std::string& err, int exit_code);

}  // namespace orvo::vm
