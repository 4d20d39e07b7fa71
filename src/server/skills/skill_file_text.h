#pragma once
// The names and texts the skill routes write: the rule a skill name meets
// before it names a folder, and the SKILL.md text of a new skill, whose
// front matter always reads back with the name it was given.
#include <string>
#include <string_view>

#include "types/error.h"

namespace orvo::server {

// One folder name: not empty, not "." or "..", without "/", at most 255
// bytes, and without a control character (C0, DEL or C1, NUL and line
// breaks included). Refused with Validation "invalid skill name".
types::Result<void> check_skill_name(std::string_view name);

// `text` as one YAML scalar that reads back as exactly `text`, as a string:
// plain when it starts with a letter, is no boolean or null word and reads
// back so; else double-quoted with `\`, `"` and control characters escaped.
std::string yaml_scalar(std::string_view text);

// The SKILL.md text a new skill gets: `content` unchanged when it starts
// (after leading white space) with "---", else a front matter block naming
// the skill (name and description both `name`) followed by `content`.
std::string new_skill_file_text(std::string_view name, std::string_view content);

}  // namespace orvo::server
