#pragma once
// The one check every /plugins/{slug} route makes before any lookup: a
// letter or digit, then at most 127 letters, digits, '.', '_' or '-'. It
// keeps a slug from naming a folder outside the plugin folders.
#include <string_view>

namespace orvo::server {

inline constexpr std::string_view kInvalidPluginSlug = "invalid plugin slug";

bool is_valid_plugin_slug(std::string_view slug);

}  // namespace orvo::server
