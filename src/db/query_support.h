#pragma once
// Small helpers shared by the query files: turning access-layer results into
// `Result<T>`, LIKE patterns built from caller values, SELECT statements
// over a column list and optional members of the JSON records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::core {
class JsonWriter;
}

namespace orvo::db {

// An access-layer result as the `Result<T>` the query operations return;
// the failure becomes the `Database` error carrying its text unchanged.
template <class T>
types::Result<T> lift(DbResult<T> r) {
    if (!r) return std::unexpected(db_error(r.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

// The escape character of every LIKE built from a caller value:
// "col LIKE ?1 ESCAPE '\'".
inline constexpr char k_like_escape = '\\';

// `text` with '\', '%' and '_' escaped, so that under LIKE … ESCAPE '\' it
// matches only itself (ASCII case still folded; the statements pair every
// such LIKE with an exact comparison to make the match case-sensitive).
std::string like_escape(std::string_view text);

// "SELECT <columns> FROM <table> <rest>".
std::string select_from(std::string_view columns, std::string_view table, std::string_view rest);

// "?{first}, ?{first+1}, …": `count` numbered parameters, for an IN list
// whose text only the number of values shapes.
std::string numbered_params(std::size_t first, std::size_t count);

// The member `key` with the value, or null when there is none.
void member(core::JsonWriter& w, std::string_view key, const std::optional<std::string>& v);
void member(core::JsonWriter& w, std::string_view key, const std::optional<std::int64_t>& v);

}  // namespace orvo::db
