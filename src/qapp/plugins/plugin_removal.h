#pragma once
// Taking a plugin off the disk: its folder in the user plugins folder and
// in the installed one, the hooks it registered, and what the store keeps
// of it in memory. Its data folder and stored settings stay.
//
//   if (auto done = qapp::remove_plugin(*store, slug, hooks.get()); !done) answer(done.error().display());
#include <string_view>

#include "qapp/qapp_error.h"

namespace orvo::qapp {

class HookRegistry;
class PluginStore;

// "plugin '<slug>' not found" when neither folder holds an entry of that
// name, or when `slug` is not one plain folder name (nothing is touched);
// "IO error: ..." when a deletion fails, the user copy being removed before
// the installed one is looked at. A symbolic link is removed itself, a
// dangling one included.
QappStatus remove_plugin(PluginStore& store, std::string_view slug, HookRegistry* hooks = nullptr);

}  // namespace orvo::qapp
