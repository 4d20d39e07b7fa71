#pragma once
// What a caller passes to Runner::run, and the shared services a run uses.
//
// Field names follow the agent's stored configuration (`model_preference`,
// `personality_snippet`, `allowed_paths`, `resource_grants`). Every caller
// sets `origin` for its kind: User for the interface, Comm for cloud and
// channel messages, Mcp, Workflow, System for scheduled and internal runs.
// A run whose origin is not User is unattended.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/concurrency/concurrency_controller.h"
#include "ai/provider.h"
#include "core/cancellation.h"
#include "core/waitable.h"
#include "tools/tool_context.h"

namespace orvo::tools {
class ToolRegistry;
class SkillLoader;
}
namespace orvo::db {
class Store;
struct ChatMessage;
}  // namespace orvo::db
namespace orvo::qapp {
class HookRegistry;
}

namespace orvo::agent {

class SessionManager;
struct ObjectiveTracker;

// The progress cells a parent run (sub-agent orchestration) watches.
struct RunProgress {
    std::string run_id;
    std::atomic<std::uint32_t> iteration{0};
    std::atomic<std::uint32_t> tool_calls{0};
    std::mutex mu;
    std::string activity;  // the current activity label, under `mu`
};

// The interface's presence map and the per-session steering queue; their
// owners fill them in, the run only hands them on.
struct PresenceTracker;
struct SteeringQueue;

struct RunRequest {
    std::string session_key;  // empty: "default"; "subagent:..." marks a sub-agent run
    std::string prompt;       // empty: no user message is stored
    std::vector<ai::ImageContent> images;
    std::string system_prompt_override;
    std::string model_override;
    std::optional<std::string> model_preference;
    std::optional<std::string> personality_snippet;
    std::string user_id;
    std::string channel;  // empty: the key's channel, else "web"
    std::optional<tools::ChannelContext> channel_context;
    std::string agent_id;
    std::string force_skill;
    std::vector<std::string> requested_tools;
    std::vector<std::string> allowed_paths;
    // The folder the run works in: its workspace context file is looked for
    // from there upward. Empty: the process's working folder.
    std::filesystem::path working_folder;
    std::vector<std::string> preload_skills;
    std::vector<std::string> preload_plugins;
    std::vector<std::string> preload_tools;
    std::optional<std::string> scope;
    std::optional<std::string> extra_reminder;
    std::shared_ptr<RunProgress> progress;
    std::optional<tools::OperationPolicy> operation_policy;
    std::optional<std::map<std::string, bool>> permissions;
    std::optional<std::map<std::string, std::string>> resource_grants;
    std::shared_ptr<PresenceTracker> presence;
    std::shared_ptr<SteeringQueue> steering;
    core::CancellationToken cancel_token;
    std::uint64_t max_iterations = 0;  // 0: 100
    std::uint64_t min_iterations = 0;  // 0: none
    bool memory_writes_disabled = false;
    bool reduced_prompt = false;
    bool plan_mode = false;
    bool full_access = false;
    bool can_ask_owner = false;
    tools::Origin origin = tools::Origin::User;
    bool tool_context_flag = false;
    // Unattended whatever the origin: nobody is there to answer (a
    // sub-agent without a live caller); approvals are refused, never awaited.
    bool unattended = false;
};

// The configured providers, in configuration order, behind a reader-writer
// lock. Nobody holds the lock across a provider call: take a snapshot.
// Every replacement raises the list's generation and wakes whoever waits
// for one (a turn backing off on a provider that failed), so a reload
// reaches a waiting turn at once.
class ProviderList {
public:
    ProviderList() = default;
    explicit ProviderList(std::vector<ai::ProviderHandle> providers) : providers_(std::move(providers)) {}

    struct Snapshot {
        std::vector<ai::ProviderHandle> providers;
        std::uint64_t generation = 0;
    };

    std::vector<ai::ProviderHandle> snapshot() const {
        wait_until_released();
        std::shared_lock lk(mu_);
        return providers_;
    }
    // The providers together with the generation they belong to.
    Snapshot versioned_snapshot() const {
        wait_until_released();
        std::shared_lock lk(mu_);
        return Snapshot{providers_, generation_};
    }
    std::uint64_t generation() const {
        std::shared_lock lk(mu_);
        return generation_;
    }
    std::size_t size() const {
        wait_until_released();
        std::shared_lock lk(mu_);
        return providers_.size();
    }
    // The size, waiting at most `wait` for a replacement that holds the
    // list; absent when it did not end in time.
    std::optional<std::size_t> size_within(std::chrono::milliseconds wait) const {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        if (held_.load(std::memory_order_acquire)) {
            std::unique_lock hold(hold_mu_);
            if (!hold_cv_.wait_until(hold, deadline, [this] { return !held_.load(std::memory_order_acquire); }))
                return std::nullopt;
        }
        std::shared_lock lk(mu_, deadline);
        if (!lk.owns_lock()) return std::nullopt;
        return providers_.size();
    }
    void replace(std::vector<ai::ProviderHandle> providers) {
        std::vector<ai::ProviderHandle> old;
        {
            std::unique_lock lk(mu_);
            old = std::exchange(providers_, std::move(providers));
            ++generation_;
        }
        release_readers();
        wakers_->wake_all();
        // The old handles are let go outside the lock.
    }

    // Until the next replace or release_readers, the readers of the list
    // (snapshot, versioned_snapshot, size, size_within) wait: a fuller list
    // may be on its way (start-up holds them while it looks for the
    // command-line agents on the login shell's PATH).
    void hold_readers() { held_.store(true, std::memory_order_release); }
    void release_readers() {
        {
            std::lock_guard hold(hold_mu_);
            held_.store(false, std::memory_order_release);
        }
        hold_cv_.notify_all();
    }

    // Ready once the list has been replaced after `generation`.
    class Replaced final : public core::Waitable {
    public:
        Replaced(const ProviderList& list, std::uint64_t generation) : list_(list), generation_(generation) {}
        bool ready() const override { return list_.generation() != generation_; }
        core::WaitRegistration subscribe(std::function<void()> wake) const override {
            return core::detail::register_wake(list_.wakers_, std::move(wake));
        }

    private:
        const ProviderList& list_;
        std::uint64_t generation_;
    };
    Replaced replaced_after(std::uint64_t generation) const { return Replaced(*this, generation); }

private:
    void wait_until_released() const {
        if (!held_.load(std::memory_order_acquire)) return;
        std::unique_lock hold(hold_mu_);
        hold_cv_.wait(hold, [this] { return !held_.load(std::memory_order_acquire); });
    }

    std::atomic<bool> held_{false};
    mutable std::mutex hold_mu_;
    mutable std::condition_variable hold_cv_;
    mutable std::shared_timed_mutex mu_;
    std::vector<ai::ProviderHandle> providers_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<core::detail::WakeList> wakers_ = std::make_shared<core::detail::WakeList>();
};

// What the run asks of the model catalogue. The default knows no models:
// nothing matches, there is no cheap model and the list is empty.
class ModelCatalog {
public:
    virtual ~ModelCatalog() = default;
    virtual std::optional<std::string> fuzzy_match_model(std::string_view requested) const {
        (void)requested;
        return std::nullopt;
    }
    virtual std::optional<std::string> select_cheap_model() const { return std::nullopt; }
    virtual std::string build_model_list_text() const { return {}; }
    // The context window of a model reference in tokens; nothing when the
    // catalogue does not know the model.
    virtual std::optional<std::uint64_t> context_window(std::string_view model) const {
        (void)model;
        return std::nullopt;
    }

    // Whether a reasoning turn on this model reference asks for extended
    // thinking; without a catalogue only the model's name tells.
    virtual bool thinking_mode(std::string_view reference) const;

    // ---- model routing (agent/routing) ----
    // The model reference a turn of these stored messages goes to; "" lets
    // the provider use its own default model.
    virtual std::string route_task_model(const std::vector<db::ChatMessage>& messages) const {
        (void)messages;
        return {};
    }
    // A call with this model reference failed; routing lets it sit out.
    virtual void record_model_failure(std::string_view model) { (void)model; }
    // The user routes models: routing settings of their own, or the hosted
    // gateway loaded. Otherwise a run uses its provider's own model.
    virtual bool routing_configured() const { return false; }
};

// The runner's record of the latest run start.
struct CurrentRunInfo {
    std::mutex mu;
    std::string session_key;
    std::string session_id;
    tools::Origin origin = tools::Origin::User;
    std::string user_id;
    std::string resolved_model;
};

// Waits and limits of the turn loop; tests shorten them.
struct LoopTimings {
    std::chrono::milliseconds stream_idle_timeout{90'000};
    std::chrono::milliseconds backoff_base{500};
    // The providers' read limit (the longest silence of a streamed answer,
    // 60 s): with the retry budget (turn_loop.h) it bounds what one model
    // turn may wait in all. Tests that shorten a provider's limit shorten
    // this with it.
    std::chrono::milliseconds read_limit{60'000};
    // The time-out of a tool call whose tool names none.
    std::chrono::milliseconds default_tool_timeout{300'000};
};

class PendingApprovals;
class PresenceSource;
class SteeringQueue;
class MemoryRecallSource;
struct PendingPlanApprovals;
namespace memory {
class MemoryEmbedder;
}

struct RunnerServices {
    std::shared_ptr<SessionManager> sessions;  // required
    std::shared_ptr<ProviderList> providers = std::make_shared<ProviderList>();
    std::shared_ptr<ModelCatalog> models = std::make_shared<ModelCatalog>();  // absent: no catalogue
    std::shared_ptr<tools::ToolRegistry> tool_registry;                       // may be absent
    std::shared_ptr<CurrentRunInfo> current_run;                              // may be absent
    // The process-wide model-call and tool bound; a runner built without
    // one has its own, of the automatic size.
    std::shared_ptr<concurrency::ConcurrencyController> concurrency =
        std::make_shared<concurrency::ConcurrencyController>();
    // The tool calls waiting for the user; absent: nobody can approve.
    std::shared_ptr<PendingApprovals> pending_approvals;
    // The plans of plan-mode runs waiting for the user; absent: plan mode
    // asks nothing.
    std::shared_ptr<PendingPlanApprovals> plan_approvals;
    // The questions tools put to the user, answered by the client hub;
    // absent: tools get no answer.
    std::shared_ptr<tools::PendingAsks> pending_asks;
    // Where "always" answers at the tool gate are remembered, MCP tool
    // permissions are read, and the run's database context and memories
    // come from; absent: nothing is remembered, no database context.
    std::shared_ptr<db::Store> store;
    // The data directory for saved large inputs and spilled tool results;
    // absent: resolve_data_dir().
    std::optional<std::filesystem::path> data_dir;
    // Called on the run's task after every run but a sub-agent's, before
    // the task ends, with the chat id, the session id and the run's
    // "provider/model" reference (the title goes to the run's own provider
    // unless side calls are routed); it reads what decides whether a title
    // is due and hands the model call to a task of its own. Absent: no
    // title.
    std::function<void(const std::string& chat_id, const std::string& session_id, const std::string& run_model)>
        start_chat_title;
    // Started detached when a sub-agent session's run task ends, with the
    // session id (browser clean-up); absent: nothing to clean.
    std::function<void(const std::string& session_id)> cleanup_browser_session;
    LoopTimings timings;
    // The memory search of the recall; absent: no recall.
    std::shared_ptr<MemoryRecallSource> memory_searcher;
    // The background embedding of the memories a run's extraction or flush
    // writes, and of the transcript after a window cut; absent: nothing is
    // embedded.
    std::shared_ptr<memory::MemoryEmbedder> memory_embedder;
    // Hooks: the process's plugin hook registry; absent: no hook point
    // has a hook.
    std::shared_ptr<qapp::HookRegistry> hooks;
    // The sessions' objectives and work modes; absent: runs start no
    // objective detection.
    std::shared_ptr<ObjectiveTracker> objectives;
    // Tool phase: whether each tool batch gets its detached one-sentence
    // summary (a side call on the run's provider, tracked for shutdown).
    bool tool_batch_summaries = false;
    // The skills loader: its catalog goes into the system prompt; absent:
    // no skills section.
    std::shared_ptr<const tools::SkillLoader> skill_loader;
    // The interface user's presence, read by every iteration for the
    // post-tool steering; absent: unknown.
    std::shared_ptr<const PresenceSource> presence;
    // Steering messages queued per session, taken by a run's first
    // iteration into the per-turn sections; absent: none.
    std::shared_ptr<SteeringQueue> pending_steering;
};

}  // namespace orvo::agent
