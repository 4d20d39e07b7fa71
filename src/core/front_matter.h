#pragma once
// Files that open with a block of YAML front matter between two "---" lines
// and carry a Markdown body after it (ADVISOR.md and its kin).
//
//   auto parts = split_front_matter("---\nname: a\n---\nBody\n");
//   // parts->front_matter == "name: a", parts->body == "Body"
#include <expected>
#include <string>
#include <string_view>

namespace orvo::core {

struct FrontMatterParts {
    std::string front_matter;  // as written (not trimmed)
    std::string body;          // trimmed of Unicode white space
};

// The text must be UTF-8 ("invalid UTF-8: ..."); after leading Unicode white
// space it must start with "---" ("no YAML frontmatter found (must start
// with ---)"), whose line is dropped whole; the front matter runs to the
// first line feed followed by "---" ("no closing --- found for frontmatter"),
// and whatever follows those three dashes, trimmed, is the body.
std::expected<FrontMatterParts, std::string> split_front_matter(std::string_view text);

}  // namespace orvo::core
