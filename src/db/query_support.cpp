#include "db/query_support.h"

namespace orvo::db {

std::string like_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == k_like_escape || c == '%' || c == '_') out.push_back(k_like_escape);
        out.push_back(c);
    }
    return out;
}

}  // namespace orvo::db
