/*
 * Runs plugin commands for a tool call and turns what the process did into a ToolResult.
 * exec_plugin_command is the main way in: it hands channel words to channel_op, sends the rest to
 * run_plugin_command, and looks at a failure for signs of a lost sign-in. run_typed_operation
 * finds the single available plugin bound to an operation, builds an ordinary exec input from it
 * and takes the same path. The account label is worked out both for the run and for the sign-in
 * repair, and the two must agree. State comes in through PluginToolState and ToolContext.
 */
#include "tools/plugin_tool/plugin_exec.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/plugin_queries.h"
#include "qapp/auth/auth_failure.h"
#include "qapp/plugins/plugin_readiness.h"
#include "qapp/plugins/plugin_runner.h"
#include "qapp/plugins/plugin_store.h"
#include "qapp/shell_words.h"
#include "tools/operations.h"
#include "tools/os/shell_words.h"
#include "tools/plugin_tool/channel_op.h"
#include "tools/plugin_tool/plugin_auth.h"
#include "tools/tool_context.h"

namespace orvo::tools::plugin {
namespace {

namespace fs = std::filesystem;
const core::Logger log("orvo_tools::plugin_tool");

constexpr std::string_view kBlank = " \t\r\n\v\f";

// The result is a view into s; blank text gives an empty view.
std::string_view first_word(std::string_view s) {
    const auto b = s.find_first_not_of(kBlank);
    if (b == std::string_view::npos) return {};
    s.remove_prefix(b);
    return s.substr(0, s.find_first_of(kBlank));
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    out = core::ascii_lowercase(out);
    return out;
}

bool iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += sep;
        out += item;
    }
    return out;
}

// The slug comes from the call, so it must pass as a plain name before any folder is searched with
// it. The user folder goes first, as in plugin_skills_dir.
std::optional<fs::path> find_executable(const qapp::PluginStore& store, std::string_view slug) {
    if (!qapp::is_plain_plugin_name(slug)) return std::nullopt;
    auto exe = qapp::find_plugin_version_in_dir(store.user_dir, slug, "*");
    if (!exe) exe = qapp::find_plugin_version_in_dir(store.installed_dir, slug, "*");
    return exe;
}

std::optional<qapp::PluginManifest> find_manifest(const qapp::PluginStore& store, std::string_view slug) {
    if (!qapp::is_plain_plugin_name(slug)) return std::nullopt;
    return qapp::find_plugin(store, slug);
}

// The shaped text of both streams, with a note when a stream was cut.
std::string shaped_output(const core::ProcessResult& r) {
    // A plugin may print any bytes, so both streams are made valid UTF-8 before they go into a
    // result. Output "a" with error text "b" becomes "a", a line "STDERR:" and then "b"; with no
    // standard output the text starts at "STDERR:".
    std::string text = core::to_utf8_lossy(r.stdout_text);
    if (r.stdout_truncated) text += "\n... (stdout over 8 MiB, the rest dropped)";
    if (!r.stderr_text.empty() || r.stderr_truncated) {
        if (!text.empty()) text += "\n";
        text += "STDERR:\n" + core::to_utf8_lossy(r.stderr_text);
        if (r.stderr_truncated) text += "\n... (stderr over 8 MiB, the rest dropped)";
    }
    return text;
}

// Text of exactly kOutputLimit bytes passes whole. The note is added after the cut, so a shortened
// result can be slightly longer than the limit.
std::string cut_output(std::string text) {
    if (text.size() <= kOutputLimit) return text;
    std::string out(core::truncate_utf8_bytes(text, kOutputLimit));
    out += "\n... (output truncated)";
    return out;
}

}  // namespace

// From send --account work --to x this returns "work" and leaves send --to x. Only the exact word
// counts, so "--account=work" stays where it is.
std::optional<std::string> take_account_flag(std::vector<std::string>& words) {
    auto it = std::find(words.begin(), words.end(), "--account");
    if (it == words.end()) return std::nullopt;
    // A closing "--account" has no label after it. It is removed all the same, so the plugin never
    // gets a bare flag.
    if (it + 1 == words.end()) {
        words.erase(it);
        return std::nullopt;
    }
    // The label is copied first because erase invalidates the iterator and removes the word.
    std::string label = *(it + 1);
    words.erase(it, it + 2);
    return label;
}

// "subagent:agent:a1:main" loses its "subagent:" prefix, however often that is repeated, and
// yields "a1". "agent:a1" yields "a1" too. A key whose first part isn't "agent" yields nothing.
std::optional<std::string> agent_id_from_session_key(std::string_view key) {
    while (key.starts_with("subagent:")) key.remove_prefix(9);
    const auto colon = key.find(':');
    if (colon == std::string_view::npos || key.substr(0, colon) != "agent") return std::nullopt;
    std::string_view rest = key.substr(colon + 1);
    return std::string(rest.substr(0, rest.find(':')));
}

// Follows the same precedence as run_plugin_command, so a sign-in repair concerns the account that
// the run used. The words are a local copy and the input stays unchanged. A command with broken
// quoting gives no label.
std::optional<std::string> account_label_of(const PluginInput& input) {
    if (auto it = input.args.find("account"); it != input.args.end()) return it->second;
    auto words = os::split_shell_words(input.command);
    if (!words) return std::nullopt;
    return take_account_flag(*words);
}

std::optional<db::PluginAccountProfile> resolve_account_profile(const PluginInput& input, const qapp::PluginAuth& auth,
                                                                const ToolContext& ctx, const PluginToolState& state) {
    if (!auth.profile_dir_env || !state.store) return std::nullopt;
    auto agent = agent_id_from_session_key(ctx.session_key);
    if (!agent) return std::nullopt;
    const auto label = account_label_of(input);
    auto found = db::find_plugin_account_profile(*state.store, *agent, input.resource,
                                                 label ? std::optional<std::string_view>(*label) : std::nullopt);
    // The lookup result has two layers. An empty outer one counts as no profile; the inner one may
    // itself be empty and is passed on as it is.
    if (!found) return std::nullopt;
    return *found;
}

// "out/Report.PDF" counts, since case is ignored and only the last path part is looked at. ".pdf"
// doesn't, because a leading dot marks a hidden file, not an extension.
bool has_produced_file_extension(std::string_view path) {
    static const std::set<std::string, std::less<>> kExt = {"md",   "pdf",  "csv",  "xls",  "doc", "ppt", "png",
                                                            "jpg",  "gif",  "svg",  "mp4",  "mov", "jsx", "tsx",
                                                            "xlsx", "docx", "pptx", "html", "jpeg", "webp", "webm"};
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return kExt.contains(ascii_lower(name.substr(dot + 1)));
}

std::optional<std::string> find_produced_file(const std::vector<std::string>& words, const std::optional<fs::path>& base,
                                              fs::file_time_type start) {
    // The search runs from the back, so when several arguments name fresh files the last one wins.
    // A word whose file can't be read for its time is passed over.
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
        if (!has_produced_file_extension(*it)) continue;
        fs::path p(*it);
        if (base && !p.is_absolute()) p = *base / p;
        std::error_code ec;
        const auto mtime = fs::last_write_time(p, ec);
        if (ec) continue;
        // Some file systems keep whole seconds only. A run started at 10.7 may leave a file
        // stamped 10, which the one-second margin still accepts, while a file from 9.5 is taken as
        // older than the run.
        if (mtime < start - std::chrono::seconds(1)) continue;
        return core::to_utf8_lossy(p.string());
    }
    return std::nullopt;
}

// A plugin without a database row counts as enabled; only a row that says otherwise removes it.
// Each plugin returned has a manifest, and run_typed_operation relies on that when it reads the
// bindings without a check.
std::vector<const PluginView::Plugin*> available_plugins(const PluginToolState& state, const PluginView& view) {
    std::vector<const PluginView::Plugin*> out;
    if (!state.plugins) return out;
    for (const auto& p : view.plugins) {
        if (state.store) {
            auto row = db::get_plugin_by_slug(*state.store, p.slug);
            if (row && *row && !(*row)->is_enabled) continue;
        }
        if (!p.manifest || !qapp::is_plugin_ready(*state.plugins, p.slug, *p.manifest)) continue;
        out.push_back(&p);
    }
    return out;
}

std::shared_ptr<const PluginView> plugin_view(const PluginToolState& state) {
    // Callers dereference the result at once, so without a plugin store they get an empty view,
    // not a null pointer.
    if (!state.plugins) return std::make_shared<PluginView>();
    // Without a shared cache a temporary one does the reading, so nothing is kept for the next
    // call.
    if (!state.view) return PluginViewCache().get(*state.plugins);
    return state.view->get(*state.plugins);
}

std::vector<std::string> list_available_plugins(const PluginToolState& state) {
    std::vector<std::string> slugs;
    // The view is held in a local variable because the pointers from available_plugins point into
    // it.
    const auto view = plugin_view(state);
    for (const auto* p : available_plugins(state, *view)) slugs.push_back(p->slug);
    return slugs;
}

// Checks the request, builds the argument words, picks the account, runs the process and shapes
// its output. Every refusal comes before the process is started. It doesn't try to repair a lost
// sign-in, which is what lets exec_plugin_command use it as the retry.
ToolResult run_plugin_command(const PluginInput& input, const PluginToolState& state, const ToolContext& ctx) {
    const std::string& slug = input.resource;
    if (input.command.empty() && input.args.empty())
        return tool_result_error(
            "command is required for exec. Run plugin(action: \"list\") to see installed plugins; each plugin's "
            "commands are shown in this tool's description (or load the plugin's skill for full syntax).");
    auto exe = state.plugins ? find_executable(*state.plugins, slug) : std::nullopt;
    if (!exe) return tool_result_error("Plugin '" + slug + "' not found. Available: " + joined(list_available_plugins(state), ", "));

    std::vector<std::string> words;
    if (!input.command.empty()) {
        auto split = os::split_shell_words(input.command);
        if (!split) return tool_result_error("Failed to parse command arguments. Check quoting.");
        words = std::move(*split);
        // A command may repeat the plugin's name: "GWS gmail list" for the plugin "gws" becomes
        // gmail list. This has to come before the sign-in check, which looks at the first two
        // words.
        if (!words.empty() && iequals(words.front(), slug)) words.erase(words.begin());
        if (words.size() >= 2 && iequals(words[0], "auth")) {
            const auto second = ascii_lower(words[1]);
            if (second == "login" || second == "logout" || second == "setup") {
                ToolResult refused = tool_result_error(
                    "I can't sign in to or re-authenticate **" + slug +
                    "** on my own — that's handled for you. If this account needs reconnecting, you can do it in "
                    "this agent's Connected Accounts (Settings).");
                // The mark makes exec_plugin_command return this refusal as it is, without
                // treating it as a lost sign-in.
                refused.blocked = true;
                return refused;
            }
        }
    }
    // One label for the run (and for a re-authentication): args["account"]
    // first, else the command's own "--account".
    std::optional<std::string> label = take_account_flag(words);
    // By now the flag and its label are out of the words even if args decides. With the command
    // "list --account a" and args account "b", the label is "b" and the words are just list.
    if (auto it = input.args.find("account"); it != input.args.end()) label = it->second;
    std::vector<std::string> flag_names;
    // Each value stays one word and is never split or unquoted: text set to "a b" gives the two
    // words --text and a b. The account key is left out because it selects a profile and isn't a
    // flag for the executable.
    for (const auto& [key, value] : input.args) {
        flag_names.push_back(key);
        if (key == "account") continue;
        words.push_back("--" + key);
        words.push_back(value);
    }
    // Only the flag names and the number of words are logged, not the values.
    log.debug("executing plugin", {{"plugin", slug},
                                   {"command_words", static_cast<long long>(words.size())},
                                   {"args", joined(flag_names, ",")},
                                   {"binary", *exe}});

    // Zero and negative timeouts mean the default of 120 seconds.
    const auto requested = input.timeout > 0 ? std::chrono::seconds(input.timeout) : kDefaultCommandTimeout;

    std::optional<std::pair<std::string, std::string>> profile_env;
    const auto manifest = find_manifest(*state.plugins, slug);
    // A plugin whose manifest names a profile folder variable runs only with a connected account.
    // If no profile is found, the call ends here, so the command can't run without that variable.
    if (manifest && manifest->auth && manifest->auth->profile_dir_env) {
        auto agent = agent_id_from_session_key(ctx.session_key);
        std::optional<db::PluginAccountProfile> profile;
        if (agent && state.store) {
            auto found = db::find_plugin_account_profile(*state.store, *agent, slug,
                                                         label ? std::optional<std::string_view>(*label) : std::nullopt);
            if (found && *found) profile = **found;
        }
        if (!profile)
            return tool_result_error("No " + slug + " account is connected for this agent. Connect one in this agent's "
                                     "Settings → Connected Accounts before using " + slug + ".");
        profile_env.emplace(*manifest->auth->profile_dir_env, profile->config_dir);
    }

    auto runner = qapp::plugin_runner_new(slug, *exe, state.plugins);
    runner.enforce_permissions = true;
    if (ctx.channel_context) {
        runner.extra_env.emplace_back("ORVO_CHANNEL_KIND", ctx.channel_context->kind);
        runner.extra_env.emplace_back("ORVO_CHANNEL_ID", ctx.channel_context->channel_id);
        if (ctx.channel_context->thread_ts) runner.extra_env.emplace_back("ORVO_THREAD_TS", *ctx.channel_context->thread_ts);
    }
    // The extra environment must be complete before build_plugin_command takes the runner below.
    if (profile_env) runner.extra_env.push_back(*profile_env);

    // Taken before the process starts and from the file clock, so that find_produced_file can
    // compare it with modification times.
    const auto start = fs::file_time_type::clock::now();
    // The value returned here, not the requested one, limits the run and appears in the timeout
    // message.
    const auto timeout = qapp::effective_plugin_timeout(runner, std::chrono::duration_cast<std::chrono::milliseconds>(requested));
    auto opts = qapp::build_plugin_command(runner, words);
    opts.timeout = timeout;
    opts.max_output_bytes = kStreamCap;
    opts.cancel = ctx.cancel;
    const fs::path cwd = opts.cwd;
    auto run = core::run_process(opts);
    if (!run) return tool_result_error("Plugin '" + slug + "' command failed: " + run.error().message());
    // Timeout and cancellation are tested before the exit status, and the output collected until
    // then isn't part of those answers.
    if (run->timed_out)
        return tool_result_error("Plugin '" + slug + "' command timed out after " +
                                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + "s");
    if (run->cancelled) return tool_result_error("Plugin '" + slug + "' command failed: cancelled");

    std::string text = shaped_output(*run);
    if (run->exited_ok()) {
        ToolResult ok = tool_result_ok(text.empty() ? "(no output)" : cut_output(std::move(text)));
        // The words include the flags added from args, so a file named by a value there is found
        // too. Relative names are taken in the folder the process ran in.
        if (auto file = find_produced_file(words, cwd.empty() ? std::nullopt : std::optional<fs::path>(cwd), start))
            ok.data = nlohmann::json{{"produced_file", *file}};
        return ok;
    }
    // -1 stands for a run that reported no exit code.
    const int code = run->exit_code ? *run->exit_code : -1;
    return tool_result_error(cut_output("Plugin '" + slug + "' exited with code " + std::to_string(code) + "\n" + text));
}

// Steps that can end the call come first: a channel word, a success, a blocked refusal, then a
// plugin without sign-in settings. Only a failure that passes them all is tested as a sign-in
// failure.
ToolResult exec_plugin_command(const PluginInput& input, const PluginToolState& state, const ToolContext& ctx) {
    const std::string_view word = first_word(input.command);
    if (is_channel_op_word(word)) return channel_op(word, input, state, ctx);
    ToolResult result = run_plugin_command(input, state, ctx);
    if (!result.is_error) return result;
    // The refusal of a sign-in command is the answer itself.
    if (result.blocked) return result;
    if (!state.plugins) return result;
    auto manifest = find_manifest(*state.plugins, input.resource);
    if (!manifest || !manifest->auth) return result;
    auto exe = find_executable(*state.plugins, input.resource);
    if (!exe) return result;
    if (!qapp::is_auth_failure(result.content)) return result;
    const auto profile = resolve_account_profile(input, *manifest->auth, ctx, state);
    // The callback goes to run_plugin_command and not back to this function, so a second failure
    // can't start another repair. It holds references to the arguments and is valid only during
    // this call.
    return handle_plugin_auth_failure(std::move(result), input, *exe, *manifest->auth, profile, state, ctx,
                                      [&] { return run_plugin_command(input, state, ctx); });
}

// Fails unless exactly one available plugin binds the operation. Several providers give an error
// that lists them, so none is picked silently.
ToolResult run_typed_operation(const PluginInput& input, const PluginToolState& state, const ToolContext& ctx) {
    const std::string canonical = normalize_operation_name(input.operation);
    std::vector<std::pair<std::string, std::string>> providers;
    if (state.plugins) {
        const auto view = plugin_view(state);
        for (const auto* plugin : available_plugins(state, *view)) {
            const auto& bindings = plugin->manifest->interface_bindings;
            if (auto it = bindings.find(canonical); it != bindings.end()) providers.emplace_back(plugin->slug, it->second);
        }
    }
    if (providers.empty()) return tool_result_error("no installed provider implements operation '" + canonical + "'.");
    if (providers.size() > 1) {
        std::vector<std::string> slugs;
        for (const auto& p : providers) slugs.push_back(p.first);
        const auto first_dot = input.operation.find('.');
        // "accounting.ap-specialist.ledger.bill.create" has four dots, hence five segments, and
        // the message suggests binding "accounting.ledger". The short "ledger.bill.create" has
        // three segments and names no department, so a placeholder is shown.
        const auto segments = std::count(input.operation.begin(), input.operation.end(), '.') + 1;
        const std::string department = segments > 3 ? input.operation.substr(0, first_dot) : "<department>";
        return tool_result_error("operation '" + canonical + "' is implemented by multiple providers (" +
                                 joined(slugs, ", ") + "); bind one for " + department + "." +
                                 canonical.substr(0, canonical.find('.')) + " to disambiguate.");
    }
    PluginInput exec;
    exec.resource = providers.front().first;
    exec.action = "exec";
    // The binding is command text and is split into words later, just like a command given in a
    // call.
    exec.command = providers.front().second;
    exec.args = input.args;
    exec.timeout = input.timeout;
    // Input fields replace args of the same name. Strings go in as they are and other values as
    // JSON text, so 5 becomes "5" and true becomes "true".
    if (input.input->is_object()) {
        for (const auto& [key, value] : input.input->items())
            exec.args[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    return exec_plugin_command(exec, state, ctx);
}

}  // namespace orvo::tools::plugin
