// The vm tool's guest actions: exec and the four file actions. Each checks
// its parameters, makes the VM ready, then holds the slot's read lock across
// its guest requests until its text is formed.
#include <algorithm>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/process.h"
#include "tools/error_hints.h"
#include "tools/os/path_checks.h"
#include "vm/copy_out.h"
#include "vm/vm_manager.h"
#include "vm/vm_tool.h"

namespace orvo::vm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const core::Logger& transfer_log() {
    static const core::Logger l("orvo_vm::transfer");
    return l;
}

constexpr std::string_view kReadExample = "vm(action: \"read_file\", path: \"/tmp/hello.txt\")";
constexpr std::string_view kWriteExample =
    "vm(action: \"write_file\", path: \"/tmp/hello.txt\", content: \"hello world\")";
constexpr std::string_view kCopyExample =
    "vm(action: \"copy_out\", paths: [\"/tmp/output.txt\"], dest: \"~/Downloads/\")";
constexpr std::string_view kExecExample = "vm(action: \"exec\", command: \"ls -la /tmp\")";

const std::string* string_member(const json& input, const char* name) {
    if (!input.is_object()) return nullptr;
    auto it = input.find(name);
    return it != input.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

ActionResult missing(std::string_view action, std::string_view param, std::string_view example) {
    return {tools::missing_param_error(action, param, example), true};
}

// ensure_vm, then the read lock with the manager; `run` forms the result.
// A stop between the two leaves no manager: "<failure> VM not running".
template <typename F>
ActionResult with_vm(VmSlot& slot, const VmSetup& setup, std::string_view failure, F&& run) {
    if (auto ready = ensure_vm(slot, setup); !ready) return {ready.error(), true};
    auto r = slot.lock().read();
    if (!*r) return {std::string(failure) + VmError::of(VmError::Kind::NotRunning).display(), true};
    return run(**r);
}

}  // namespace

ActionResult compose_exec_result(const std::string& out, const std::string& err, int exit_code) {
    std::string text = out;
    if (!err.empty()) {
        if (!text.empty()) text += "\n";
        text += "[stderr]\n" + err;
    }
    if (exit_code != 0) text += "\n[exit code: " + std::to_string(exit_code) + "]";
    if (text.empty()) text = "(no output)";
    return {std::move(text), exit_code != 0};
}

ActionResult exec_action(VmSlot& slot, const VmSetup& setup, const json& input) {
    const std::string* command = string_member(input, "command");
    if (!command) return missing("exec", "command", kExecExample);
    std::uint64_t timeout = kDefaultExecTimeoutSecs;
    if (auto it = input.find("timeout"); it != input.end() && it->is_number_integer() &&
                                         (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
        timeout = it->get<std::uint64_t>();
    // One exec holds the slot for its whole run: it may not hold it for ever.
    timeout = std::min(timeout, kMaxExecTimeoutSecs);
    return with_vm(slot, setup, "VM exec failed: ", [&](VmManager& vm) -> ActionResult {
        auto session = vm.create_session(std::string(kSessionNameExec));
        if (!session) return {"failed to create session: " + session.error().display(), true};
        auto out = vm.exec_in_session(*session, *command, {}, std::nullopt, timeout);
        vm.destroy_session(*session);
        if (!out) return {"VM exec failed: " + out.error().display(), true};
        return compose_exec_result(out->stdout_text, out->stderr_text, out->exit_code);
    });
}

ActionResult read_file_action(VmSlot& slot, const VmSetup& setup, const json& input) {
    const std::string* path = string_member(input, "path");
    if (!path) return missing("read_file", "path", kReadExample);
    return with_vm(slot, setup, "read_file failed: ", [&](VmManager& vm) -> ActionResult {
        auto r = vm.client().call("readFile", json{{"path", *path}});
        if (!r) return {"read_file failed: " + r.error().display(), true};
        const json& result = **r;
        if (!result.is_object() || !result.contains("content") || !result["content"].is_string())
            return {"read_file failed: " + VmError::of(VmError::Kind::RpcError, "readFile returned no content").display(),
                    true};
        return {result["content"].get<std::string>(), false};
    });
}

ActionResult write_file_action(VmSlot& slot, const VmSetup& setup, const json& input) {
    const std::string* path = string_member(input, "path");
    if (!path) return missing("write_file", "path", kWriteExample);
    const std::string* content = string_member(input, "content");
    if (!content) return missing("write_file", "content", kWriteExample);
    return with_vm(slot, setup, "write_file failed: ", [&](VmManager& vm) -> ActionResult {
        auto r = vm.client().call("writeFile", json{{"path", *path}, {"content", *content}, {"append", false}});
        if (!r) return {"write_file failed: " + r.error().display(), true};
        return {"wrote " + std::to_string(content->size()) + " bytes to " + *path, false};
    });
}

ActionResult list_action(VmSlot& slot, const VmSetup& setup, const json& input) {
    const std::string* given = string_member(input, "path");
    const std::string path = given ? *given : std::string(kSessionsRoot);
    return with_vm(slot, setup, "list failed: ", [&](VmManager& vm) -> ActionResult {
        auto r = vm.client().call("listDir", json{{"path", path}});
        if (!r) return {"list failed: " + r.error().display(), true};
        const json& result = **r;
        const json* entries = result.is_object() && result.contains("entries") ? &result["entries"] : nullptr;
        // A reply without a proper list is not an empty folder.
        if (!entries || !entries->is_array() ||
            !std::all_of(entries->begin(), entries->end(), [](const json& e) { return e.is_string(); }))
            return {"list failed: malformed listDir reply", true};
        if (entries->empty()) return {path + ": (empty)", false};
        std::string text;
        for (const auto& e : *entries) text += (text.empty() ? "" : "\n") + e.get<std::string>();
        return {std::move(text), false};
    });
}

ActionResult copy_out_action(VmSlot& slot, const VmSetup& setup, const json& input,
                             const std::vector<std::string>& allowed_paths) {
    if (!input.is_object() || !input.contains("paths") || !input["paths"].is_array())
        return missing("copy_out", "paths", kCopyExample);
    std::vector<std::string> src_paths;
    for (const auto& p : input["paths"])
        if (p.is_string()) src_paths.push_back(p.get<std::string>());
    const std::string* dest = string_member(input, "dest");
    if (!dest) return missing("copy_out", "dest", kCopyExample);
    if (src_paths.empty())
        return {"copy_out `paths` array is empty. Provide at least one VM file path to copy.\nExample: " +
                    std::string(kCopyExample),
                true};
    // The destination is a host write like any file tool's: the agent's
    // path scope and the protected and sensitive places apply.
    const json as_write = {{"action", "write"}, {"path", *dest}};
    if (!allowed_paths.empty())
        if (auto blocked = tools::os::check_file_path_scope(as_write, allowed_paths)) return {*blocked, true};
    if (auto blocked = tools::os::check_path_safeguard(as_write)) return {*blocked, true};
    if (auto blocked = tools::os::check_sensitive_path(tools::os::expand_path_text(*dest), "write"))
        return {*blocked, true};

    return with_vm(slot, setup, "copy_out failed: ", [&](VmManager& vm) -> ActionResult {
        const fs::path host_dest = tools::os::expand_path_text(*dest);
        std::error_code ec;
        fs::create_directories(host_dest, ec);
        if (ec) return {"copy_out failed: " + ec.message(), true};
        transfer_log().info("copying files from VM to host", {{"dest", *dest}, {"count", src_paths.size()}});
        auto r = vm.client().request("copyOut", json{{"src_paths", src_paths}, {"dest_dir", *dest}}, kCopyOutTimeoutSecs);
        if (!r) return {"copy_out failed: " + r.error().display(), true};
        auto files = read_copy_out_files(**r);
        if (!files) return {"copy_out failed: " + files.error(), true};
        core::OwnedFd dest_fd(::open(host_dest.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
        if (!dest_fd) return {"copy_out failed: " + std::error_code(errno, std::generic_category()).message(), true};
        std::size_t written = 0;
        std::string skipped;
        std::vector<bool> src_seen(src_paths.size(), false);
        for (const auto& f : *files) {
            auto why = [&]() -> std::optional<std::string> {
                auto rel = payload_relative_path(f.path, src_paths);
                if (!rel) return rel.error();
                const std::string target = (host_dest / *rel).string();
                if (auto blocked = tools::os::check_path_safeguard(json{{"action", "write"}, {"path", target}}))
                    return *blocked;
                if (auto blocked = tools::os::check_sensitive_path(target, "write")) return *blocked;
                auto bytes = decode_payload_base64(f.content_base64);
                if (!bytes) return bytes.error();
                if (auto w = write_beneath(dest_fd.get(), *rel, *bytes); !w) return w.error();
                for (std::size_t i = 0; i < src_paths.size(); ++i)
                    if (payload_relative_path(f.path, {src_paths[i]})) src_seen[i] = true;
                return std::nullopt;
            }();
            if (why) {
                skipped += "\nskipped " + f.path + ": " + *why;
            } else {
                ++written;
            }
        }
        for (std::size_t i = 0; i < src_paths.size(); ++i)
            if (!src_seen[i] && skipped.find("\nskipped " + src_paths[i]) == std::string::npos)
                skipped += "\nnothing copied for " + src_paths[i];
        return {"copied " + std::to_string(written) + " file(s) to " + *dest + skipped, !skipped.empty()};
    });
}

}  // namespace orvo::vm
