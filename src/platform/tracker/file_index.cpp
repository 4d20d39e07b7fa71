#include <libtracker-sparql/tracker-sparql.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/tracker_module.h"

namespace orvo::platform {

namespace {

constexpr const char* kMiner = "org.freedesktop.Tracker3.Miner.Files";

struct QueryError {
    bool absent = false;  // the miner is not on the bus
    std::string message;
};

QueryError take_gerror(GError* err) {
    QueryError out{err && (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                           g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)),
                   err && err->message ? err->message : "unknown error"};
    if (err) g_error_free(err);
    return out;
}

// The query's texts are bound, never spliced in.
constexpr const char* kFilesQuery =
    "SELECT DISTINCT ?url WHERE {"
    "  ?f a nfo:FileDataObject ; nie:url ?url ."
    "  { ?f nfo:fileName ?name . FILTER(CONTAINS(LCASE(?name), LCASE(~query))) }"
    "  UNION { ?doc nie:isStoredAs ?f ; fts:match ~query }"
    "  FILTER(STRSTARTS(?url, ~prefix))"
    "} ORDER BY ?url LIMIT ";

// A track's artist is its performer as the miner's extractors write it,
// else its main artist.
constexpr const char* kTracksQuery =
    "SELECT ?url ?title ?artist ?album WHERE {"
    "  ?song a nmm:MusicPiece ; nie:isStoredAs ?file ."
    "  ?file nie:url ?url ."
    "  OPTIONAL { ?song nie:title ?t }"
    "  OPTIONAL { ?song nmm:performer ?p . ?p nmm:artistName ?pn }"
    "  OPTIONAL { ?song nmm:artist ?a . ?a nmm:artistName ?an }"
    "  OPTIONAL { ?song nmm:musicAlbum ?al . ?al nie:title ?alt }"
    "  OPTIONAL { ?file nfo:fileName ?fn }"
    "  BIND(COALESCE(?t, ?fn, \"\") AS ?title)"
    "  BIND(COALESCE(?pn, ?an, \"\") AS ?artist)"
    "  BIND(COALESCE(?alt, \"\") AS ?album)"
    "  BIND(LCASE(~query) AS ?q)"
    "  FILTER(CONTAINS(LCASE(?title), ?q) || CONTAINS(LCASE(?artist), ?q) || CONTAINS(LCASE(?album), ?q)"
    "         || LCASE(CONCAT(?title, \" - \", ?artist)) = ?q)"
    "} ORDER BY LCASE(?artist) LCASE(?album) LCASE(?title) ?url";

std::string uri_prefix(const std::optional<std::filesystem::path>& dir) {
    if (!dir) return "file:///";
    gchar* uri = g_filename_to_uri(dir->c_str(), nullptr, nullptr);
    std::string prefix = uri ? uri : "file:///";
    g_free(uri);
    if (!prefix.ends_with('/')) prefix += '/';
    return prefix;
}

std::string column(TrackerSparqlCursor* cursor, int i) {
    const gchar* s = tracker_sparql_cursor_get_string(cursor, i, nullptr);
    return s ? s : "";
}

// Runs `sparql` on the miner with the named texts bound, handing each row's
// cursor to `row`.
std::expected<void, QueryError> run_query(GDBusConnection* bus, const std::string& sparql,
                                          const std::vector<std::pair<const char*, std::string>>& binds,
                                          const std::function<void(TrackerSparqlCursor*)>& row) {
    GError* err = nullptr;
    TrackerSparqlConnection* conn = tracker_sparql_connection_bus_new(kMiner, nullptr, bus, &err);
    if (!conn) return std::unexpected(take_gerror(err));
    TrackerSparqlStatement* stmt = tracker_sparql_connection_query_statement(conn, sparql.c_str(), nullptr, &err);
    if (!stmt) {
        g_object_unref(conn);
        return std::unexpected(take_gerror(err));
    }
    for (const auto& [name, value] : binds) tracker_sparql_statement_bind_string(stmt, name, value.c_str());
    TrackerSparqlCursor* cursor = tracker_sparql_statement_execute(stmt, nullptr, &err);
    std::optional<QueryError> failure;
    if (!cursor) failure = take_gerror(err);
    while (cursor && tracker_sparql_cursor_next(cursor, nullptr, &err)) row(cursor);
    if (err) failure = take_gerror(err);
    if (cursor) g_object_unref(cursor);
    g_object_unref(stmt);
    g_object_unref(conn);
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

std::expected<std::vector<std::string>, std::string> bus_indexed_files(GDBusConnection* bus, const std::string& query,
                                                                   const std::optional<std::filesystem::path>& dir,
                                                                   std::size_t limit) {
    std::vector<std::string> paths;
    auto ran = run_query(bus, kFilesQuery + std::to_string(limit), {{"query", query}, {"prefix", uri_prefix(dir)}},
                         [&](TrackerSparqlCursor* cursor) {
                             const std::string url = column(cursor, 0);
                             gchar* path = g_filename_from_uri(url.c_str(), nullptr, nullptr);
                             if (path) paths.emplace_back(path);
                             g_free(path);
                         });
    if (!ran) return std::unexpected(ran.error().message);
    return paths;
}

std::expected<std::vector<IndexedTrack>, FileIndexError> bus_indexed_tracks(GDBusConnection* bus,
                                                                        const std::string& query,
                                                                        std::optional<std::size_t> limit) {
    std::vector<IndexedTrack> tracks;
    std::string sparql = kTracksQuery;
    if (limit) sparql += " LIMIT " + std::to_string(*limit);
    auto ran = run_query(bus, sparql, {{"query", query}}, [&](TrackerSparqlCursor* cursor) {
        tracks.push_back({column(cursor, 1), column(cursor, 2), column(cursor, 3), column(cursor, 0)});
    });
    if (!ran)
        return std::unexpected(FileIndexError{ran.error().absent ? FileIndexFault::absent : FileIndexFault::failed,
                                              ran.error().message});
    return tracks;
}

}  // namespace

}  // namespace orvo::platform

extern "C" __attribute__((visibility("default"))) const orvo::platform::TrackerModule* orvo_tracker_module_open(int abi) {
    static const orvo::platform::TrackerModule table{orvo::platform::bus_indexed_files, orvo::platform::bus_indexed_tracks};
    return abi == orvo::platform::kTrackerModuleAbi ? &table : nullptr;
}
