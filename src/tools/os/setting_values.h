#pragma once
// How the settings and music resources read a call's `value`: the schema
// gives it as a text, so "40" and "false" are read as the number and the
// truth value they spell.
#include <nlohmann/json_fwd.hpp>

namespace orvo::tools::os {

// A level of 0-100: a non-negative whole number (or a text of decimal
// digits) as it is, a negative one 0, anything else 50; capped at 100.
int level_value(const nlohmann::json& value);

// Off for the boolean false and the text "false" (any case); on for
// anything else.
bool switch_value(const nlohmann::json& value);

}  // namespace orvo::tools::os
