#pragma once
// Whether a plugin can be used now: it is in a plugin folder, a plugin with
// a sign-in status command is known to be signed in (the store's answer;
// nothing is run here), an "env" sign-in has every one of its variables
// set, and every required setting of its configuration has a value. Empty
// values count as missing.
//
//   if (qapp::is_plugin_ready(*store, slug)) load_its_skills(slug);
#include <string_view>

namespace orvo::qapp {

class PluginStore;
struct PluginManifest;

bool is_plugin_ready(const PluginStore& store, std::string_view slug);
// The same with the plugin's manifest already read.
bool is_plugin_ready(const PluginStore& store, std::string_view slug, const PluginManifest& manifest);

}  // namespace orvo::qapp
