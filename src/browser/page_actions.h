#pragma once
// The actions the built-in browser runs on a session's page: navigate,
// read_page (the page's outline with element references), evaluate, click
// (at a point, or on an element by reference or selector), type, press,
// and select and form_input (a value for an element by reference or
// selector). Any other action name, or a missing argument, fails before the
// browser is started or contacted.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"
#include "tools/web_tool/browser_executor.h"

namespace orvo::browser {

class Tier2Browser;

std::expected<core::JsonValue, BrowserError> run_page_action(Tier2Browser& browser, std::string_view action,
                                                             const nlohmann::json& args, const std::string& session);

}  // namespace orvo::browser
