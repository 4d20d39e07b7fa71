#include "server/plugins/plugin_slug.h"

namespace orvo::server {

namespace {

bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_valid_plugin_slug(std::string_view slug) {
    if (slug.empty() || slug.size() > 128 || !is_alnum(slug.front())) return false;
    for (char c : slug.substr(1)) {
        if (!is_alnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

}  // namespace orvo::server
