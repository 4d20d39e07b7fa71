#pragma once
// The start-up conversion of owner-less agent tasks into schedule bindings
// of the agent whose name they start with. An "agent" task that names no
// agent (or the primary one) is handed to the agent with the longest
// matching name prefix, when that agent has no binding yet: it becomes a
// binding of that agent (a row, an entry of its definition and its
// agent.json) and the task is deleted once its binding is stored. Agents
// that have a binding are not looked at again, so later starts do nothing.
#include <string>
#include <string_view>

namespace orvo::db {
class Store;
}

namespace orvo::server {

// Lower-case ASCII letters and digits; every run of other characters (any
// non-ASCII character included) becomes one "-", none at either end.
// "Daily News Digest" gives "daily-news-digest", "Café 2" gives "caf-2".
std::string slugify_name(std::string_view text);

// Never fails: failures pass over the agent or the task (which stays).
void migrate_orphaned_crons(const db::Store& store);

}  // namespace orvo::server
