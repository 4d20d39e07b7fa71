/*
 * Runs one plugin process per chat request and turns its line output into a channel of stream
 * events. `stream` builds the command, spawns the child, gives its input to a writer task and its
 * output to a reader task, and returns the receiving end while both still work. The reader task
 * owns the end of the child's life: it kills, reaps and unregisters it after the last event. The
 * start functions make the provider objects from the manifests in the plugin store.
 */
#include "server/providers/plugin_provider.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "agent/run_request.h"
#include "core/log.h"
#include "core/process.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/utf8.h"
#include "qapp/child_guard.h"
#include "qapp/plugins/plugin_runner.h"
#include "qapp/shell_words.h"

namespace orvo::server {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::plugin_provider");
    return l;
}

constexpr std::size_t kChannelRoom = 64;
// The time asked for; the limit handed to the reader is what effective_plugin_timeout makes of it
// for the runner at hand.
constexpr std::chrono::seconds kRequestedTimeout{300};

// Unset optional members are left out rather than written as null, so a plugin sees `tool_calls`,
// `tool_results` and `images` just on messages that have them.
nlohmann::ordered_json message_json(const ai::Message& m) {
    nlohmann::ordered_json o;
    o["role"] = m.role;
    o["content"] = m.content;
    if (m.tool_calls) o["tool_calls"] = *m.tool_calls;
    if (m.tool_results) o["tool_results"] = *m.tool_results;
    if (m.images) {
        auto& images = o["images"] = nlohmann::ordered_json::array();
        for (const auto& i : *m.images) images.push_back({{"media_type", i.media_type}, {"data", i.data}});
    }
    return o;
}

// Reads the child's answer until its output ends, the receiver goes or the
// time is up; then the final end event, and the child is killed and reaped.
void read_output(std::shared_ptr<core::ChildProcess> child, core::OwnedFd out, ai::StreamSender tx, std::string id,
                 std::chrono::milliseconds timeout) {
    // One deadline for the whole answer, not for each line: a child that keeps writing does not
    // extend it. The steady clock keeps it unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string buffer;
    bool reading = true, timed_out = false;
    // Returns false when reading must stop: the line is not valid UTF-8, or the receiver no longer
    // takes events. A line that is not recognised is logged, unless blank, and skipped, so stray
    // output does not end the answer.
    auto handle = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!core::is_valid_utf8(line)) return false;
        auto got = read_plugin_provider_line(line);
        if (!got.recognised) {
            if (!core::trim_unicode(line).empty())
                log().warn("unparseable NDJSON line", {{"provider", id}, {"line", line}});
            return true;
        }
        for (auto& e : got.events)
            if (!tx.send(std::move(e))) return false;
        return true;
    };
    while (reading) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            timed_out = true;
            break;
        }
        // With 5 s left the wait is 200 ms, with 50 ms left it is 50 ms, so the wait asked for
        // does not reach past the deadline. A result of -2 leads back to the deadline check above.
        const auto wait = std::min<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds(200));
        const long n = core::read_some(out.get(), buffer, wait);
        if (n == -2) continue;
        // No more output will come. What is left in the buffer is a last line without its newline,
        // and it still counts.
        if (n <= 0) {
            if (!buffer.empty()) handle(buffer);
            break;
        }
        std::size_t start = 0;
        // Handles the complete lines and keeps the rest: for "a\nb\nc" it handles "a" and "b",
        // `start` ends behind the second newline, and the erase below leaves "c" for the next read
        // to extend.
        for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
            if (!handle(std::string_view(buffer).substr(start, nl - start))) {
                reading = false;
                break;
            }
        }
        buffer.erase(0, start);
    }
    if (timed_out) {
        log().warn("plugin provider timed out", {{"provider", id}});
        // Sent ahead of the end event, so that the receiver learns why the answer stops.
        tx.send(ai::StreamEvent::failure("plugin provider timed out"));
    }
    // Reached by each way out of the loop. The result is ignored because the receiver may be the
    // one who left.
    tx.send(ai::StreamEvent::done(std::nullopt));
    // The kill comes before the wait, since a child may close its output and run on. It goes to
    // the group, so helpers the plugin started there end too. The pid stays registered until the
    // child is reaped.
    child->signal_group(SIGKILL);
    (void)child->wait();
    qapp::unregister_plugin_child(child->pid());
}

}  // namespace

PluginProvider::PluginProvider(std::string id, std::string display_name, std::filesystem::path executable,
                               std::string chat_command, std::string plugin, qapp::PluginStoreHandle store)
    : id_(std::move(id)), display_name_(std::move(display_name)), executable_(std::move(executable)),
      chat_command_(std::move(chat_command)), plugin_(std::move(plugin)), store_(std::move(store)) {}

ai::StreamResult PluginProvider::stream(const ai::ChatRequest& request) {
    auto runner = qapp::plugin_runner_new(plugin_, executable_, store_);
    runner.enforce_permissions = true;
    const auto timeout = qapp::effective_plugin_timeout(runner, kRequestedTimeout);
    const auto command = qapp::build_plugin_command(runner, qapp::split_plugin_command(chat_command_));

    core::SpawnOptions opts;
    opts.program = command.program;
    opts.args = command.args;
    if (command.env) opts.env = *command.env;
    opts.cwd = command.cwd;
    // Nobody reads the error output: it goes nowhere rather than filling a pipe.
    core::OwnedFd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    // `devnull` lives until the function returns, so its descriptor is open throughout the spawn.
    // If the open failed, stderr_fd keeps its default.
    if (devnull) opts.stderr_fd = devnull.get();
    // Comes before the spawn and the registration, so it cannot meet the child this request
    // starts.
    qapp::reap_existing_for(executable_);
    auto spawned = core::spawn_process(opts);
    if (!spawned)
        return std::unexpected(ai::ProviderError::request("plugin provider '" + id_ + "' spawn failed: " +
                                                          spawned.error().message()));
    // Shared because the reader task goes on using the child after this method has returned.
    auto child = std::make_shared<core::ChildProcess>(std::move(*spawned));
    qapp::register_plugin_child(child->pid());

    // Written on a task of its own, so a child that never reads cannot hold
    // the caller; one that closed its input early still answers as it likes.
    auto in = std::make_shared<core::OwnedFd>(child->take_stdin());
    // The document is built here, before the task starts, so the task holds its own text and does
    // not refer to `request`. Closing the input afterwards tells the child that the request is
    // complete.
    core::spawn([in, text = plugin_provider_request(request)]() mutable {
        core::write_all_and_close(std::move(*in), text);
    }, "plugin provider request writer");
    core::OwnedFd out = child->take_stdout();
    // The reader task that would end the child has not started yet, so the same kill, wait and
    // unregister steps are taken here.
    if (!out) {
        child->signal_group(SIGKILL);
        (void)child->wait();
        qapp::unregister_plugin_child(child->pid());
        return std::unexpected(ai::ProviderError::request("no stdout from plugin provider"));
    }
    auto [tx, rx] = core::channel<ai::StreamEvent>(kChannelRoom);
    auto reader = std::make_shared<core::OwnedFd>(std::move(out));
    core::spawn(
        [child, reader, tx = std::move(tx), id = id_, timeout]() mutable {
            read_output(std::move(child), std::move(*reader), std::move(tx), std::move(id), timeout);
        },
        "plugin provider reader");
    return std::move(rx);
}

std::string plugin_provider_request(const ai::ChatRequest& r) {
    nlohmann::ordered_json doc;
    auto& messages = doc["messages"] = nlohmann::ordered_json::array();
    for (const auto& m : r.messages) messages.push_back(message_json(m));
    if (!r.tools.empty()) {
        auto& tools = doc["tools"] = nlohmann::ordered_json::array();
        for (const auto& t : r.tools)
            tools.push_back({{"name", t.name}, {"description", t.description}, {"input_schema", t.input_schema.get()}});
    }
    // An automatic choice writes no member; a named tool such as `search` writes {"tool":"search"}
    // instead of a word.
    switch (r.tool_choice.kind) {
        case ai::ToolChoice::Kind::Auto: break;
        case ai::ToolChoice::Kind::Any: doc["tool_choice"] = "any"; break;
        case ai::ToolChoice::Kind::None: doc["tool_choice"] = "none"; break;
        case ai::ToolChoice::Kind::NamedTool: doc["tool_choice"] = {{"tool", r.tool_choice.name}}; break;
    }
    doc["max_tokens"] = r.max_tokens;
    // JSON has no form for NaN or infinity, so such a temperature is written as null; the member
    // itself is present either way.
    if (std::isfinite(r.temperature)) doc["temperature"] = r.temperature;
    else doc["temperature"] = nullptr;
    if (!r.system.empty()) doc["system"] = r.system;
    if (!r.static_system.empty()) doc["static_system"] = r.static_system;
    if (!r.model.empty()) doc["model"] = r.model;
    doc["enable_thinking"] = r.enable_thinking;
    if (r.metadata) doc["metadata"] = *r.metadata;
    if (!r.cache_breakpoints.empty()) doc["cache_breakpoints"] = r.cache_breakpoints;
    // Bytes that are not valid UTF-8 are replaced by U+FFFD; with the library's default handling
    // the dump would throw.
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<ai::ProviderHandle> start_plugin_providers(const qapp::PluginStoreHandle& store) {
    std::vector<ai::ProviderHandle> out;
    if (!store) return out;
    std::set<std::string> seen;
    for (const auto& entry : qapp::list_plugins(*store)) {
        // The manifest is looked up by slug alone, so a second entry with the same slug would just
        // add the same providers again.
        if (!seen.insert(entry.slug).second) continue;
        auto manifest = qapp::find_plugin(*store, entry.slug);
        if (!manifest || !manifest->capabilities) continue;
        for (const auto& def : manifest->capabilities->providers) {
            // The path is resolved once, here, and kept by the provider object for all its
            // requests. A plugin without a matching executable is skipped without an error.
            auto executable = qapp::find_plugin_version(*store, entry.slug, "*");
            if (!executable) continue;
            out.push_back(std::make_shared<PluginProvider>(def.id, def.display_name, *executable, def.chat_command,
                                                           entry.slug, store));
            log().info("registered plugin provider", {{"plugin", entry.slug}, {"provider", def.id}});
        }
    }
    return out;
}

std::vector<ai::ProviderHandle> start_plugin_providers(const qapp::PluginStoreHandle& store,
                                                       agent::ProviderList& list) {
    auto providers = start_plugin_providers(store);
    if (providers.empty()) return providers;
    // The list is replaced as a whole by its old content followed by the plugin providers. With
    // none to add it was left untouched above.
    auto joined = list.snapshot();
    joined.insert(joined.end(), providers.begin(), providers.end());
    list.replace(std::move(joined));
    return providers;
}

}  // namespace orvo::server
