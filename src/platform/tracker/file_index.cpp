#include <libtracker-sparql/tracker-sparql.h>

#include <string>

#include "platform/tracker_module.h"

namespace orvo::platform {

namespace {

std::string take_gerror(GError* err) {
    std::string out = err && err->message ? err->message : "unknown error";
    if (err) g_error_free(err);
    return out;
}

// The query's texts are bound, never spliced in.
constexpr const char* kQuery =
    "SELECT DISTINCT ?url WHERE {"
    "  ?f a nfo:FileDataObject ; nie:url ?url ."
    "  { ?f nfo:fileName ?name . FILTER(CONTAINS(LCASE(?name), LCASE(~query))) }"
    "  UNION { ?doc nie:isStoredAs ?f ; fts:match ~query }"
    "  FILTER(STRSTARTS(?url, ~prefix))"
    "} ORDER BY ?url LIMIT ";

std::string uri_prefix(const std::optional<std::filesystem::path>& dir) {
    if (!dir) return "file:///";
    gchar* uri = g_filename_to_uri(dir->c_str(), nullptr, nullptr);
    std::string prefix = uri ? uri : "file:///";
    g_free(uri);
    if (!prefix.ends_with('/')) prefix += '/';
    return prefix;
}

std::expected<std::vector<std::string>, std::string> indexed_files(GDBusConnection* bus, const std::string& query,
                                                                   const std::optional<std::filesystem::path>& dir,
                                                                   std::size_t limit) {
    std::vector<std::string> paths;
    GError* err = nullptr;
    TrackerSparqlConnection* conn =
        tracker_sparql_connection_bus_new("org.freedesktop.Tracker3.Miner.Files", nullptr, bus, &err);
    if (!conn) return std::unexpected(take_gerror(err));
    const std::string sparql = kQuery + std::to_string(limit);
    TrackerSparqlStatement* stmt = tracker_sparql_connection_query_statement(conn, sparql.c_str(), nullptr, &err);
    if (!stmt) {
        g_object_unref(conn);
        return std::unexpected(take_gerror(err));
    }
    const std::string prefix = uri_prefix(dir);
    tracker_sparql_statement_bind_string(stmt, "query", query.c_str());
    tracker_sparql_statement_bind_string(stmt, "prefix", prefix.c_str());
    TrackerSparqlCursor* cursor = tracker_sparql_statement_execute(stmt, nullptr, &err);
    std::string failure;
    if (!cursor) failure = take_gerror(err);
    while (cursor && tracker_sparql_cursor_next(cursor, nullptr, &err)) {
        const gchar* url = tracker_sparql_cursor_get_string(cursor, 0, nullptr);
        if (!url) continue;
        gchar* path = g_filename_from_uri(url, nullptr, nullptr);
        if (path) paths.emplace_back(path);
        g_free(path);
    }
    if (err) failure = take_gerror(err);
    if (cursor) g_object_unref(cursor);
    g_object_unref(stmt);
    g_object_unref(conn);
    if (!failure.empty()) return std::unexpected(failure);
    return paths;
}

}  // namespace

}  // namespace orvo::platform

extern "C" __attribute__((visibility("default"))) const orvo::platform::TrackerModule* orvo_tracker_module_open(int abi) {
    static const orvo::platform::TrackerModule table{orvo::platform::indexed_files};
    return abi == orvo::platform::kTrackerModuleAbi ? &table : nullptr;
}
