// The PIM helper's reminders domain, over the desktop's task lists: list
// names, open reminders, create, complete and delete by title.
#include <fmt/format.h>

#include "tools/os/date_phrase.h"
#include "tools/os/pim_operations.h"

namespace orvo::tools::os {
namespace {

namespace pim = platform::pim;

// The lists whose name matches `name`; all when it is empty.
pim::PimResult<std::vector<pim::Collection>> lists_named(pim::PimStore& store, const std::string& name) {
    auto all = store.task_lists();
    if (!all || name.empty()) return all;
    std::vector<pim::Collection> out;
    for (const auto& c : *all) {
        if (same_name(c.name, name)) out.push_back(c);
    }
    return out;
}

PimOutput open_reminders(pim::PimStore& store, const PimParams& params) {
    const std::string list = pim_text(params, {"list"});
    auto chosen = lists_named(store, list);
    if (!chosen) return pim_error(chosen.error());
    std::string out;
    for (const auto& c : *chosen) {
        auto tasks = store.tasks(c);
        if (!tasks) return pim_error(tasks.error());
        for (const auto& t : *tasks) {
            if (t.completed) continue;
            out += t.title.empty() ? "Untitled" : t.title;
            if (t.due) out += " | Due: " + medium_date_time(*t.due);
            if (t.priority > 0) out += fmt::format(" | Priority: {}", t.priority);
            out += '\n';
        }
    }
    if (out.empty()) return {fmt::format("No reminders in list '{}'", list.empty() ? "default" : list)};
    out.pop_back();
    return {out};
}

PimOutput create(pim::PimStore& store, const PimParams& params, const PimRun& run) {
    pim::Task task;
    task.title = pim_text(params, {"name", "title"});
    if (task.title.empty()) return pim_error("'name' required");
    task.notes = pim_text(params, {"notes"});
    if (auto p = pim_number(params, "priority")) task.priority = *p >= 1 && *p <= 4 ? 1 : *p == 5 ? 5 : 9;
    pim::Collection target;
    const std::string list = pim_text(params, {"list"});
    auto all = store.task_lists();
    if (!all) return pim_error(all.error());
    bool have = false;
    for (const auto& c : *all) {
        if (!have && (list.empty() ? c.is_default : same_name(c.name, list))) target = c, have = true;
    }
    if (!have && !list.empty()) return pim_error(fmt::format("Reminder list '{}' not found", list));
    if (!have && all->empty()) return pim_error("No reminder list to add the reminder to");
    if (!have) target = all->front();
    if (const std::string due = pim_text(params, {"due_date"}); !due.empty()) {
        auto when = parse_date_phrase(due, run.now);
        if (!when) return pim_error(fmt::format("Invalid due_date '{}'", due));
        task.due = *when;
    }
    if (auto r = store.create_task(target, task); !r) return pim_error(r.error());
    return {"Reminder created: " + task.title};
}

// complete (the first open match) or delete (the first match).
PimOutput finish(pim::PimStore& store, const PimParams& params, bool remove) {
    const std::string title = pim_text(params, {"name", "title"});
    if (title.empty()) return pim_error("'name' required");
    auto chosen = lists_named(store, pim_text(params, {"list"}));
    if (!chosen) return pim_error(chosen.error());
    for (const auto& c : *chosen) {
        auto tasks = store.tasks(c);
        if (!tasks) return pim_error(tasks.error());
        for (const auto& t : *tasks) {
            if (!same_name(t.title, title) || (!remove && t.completed)) continue;
            auto r = remove ? store.remove_task(c, t.uid) : store.complete_task(c, t.uid);
            if (!r) return pim_error(r.error());
            return {(remove ? "Deleted reminder: " : "Completed: ") + title};
        }
    }
    return pim_error(fmt::format("Reminder '{}' not found", title));
}

}  // namespace

PimOutput reminders_operation(pim::PimStore& store, std::string_view action, const PimParams& params, const PimRun& run) {
    if (action == "lists") return collection_names(store.task_lists());
    if (action == "list") return open_reminders(store, params);
    if (action == "create") return create(store, params, run);
    if (action == "complete") return finish(store, params, false);
    if (action == "delete") return finish(store, params, true);
    return pim_error(fmt::format("Unknown reminders action '{}'", action));
}

}  // namespace orvo::tools::os
