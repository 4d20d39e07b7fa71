#pragma once
// The lines of a prompt, each tidied as it is asked for: cut at line feeds
// (a carriage return just before one goes with it), blanks (spaces and
// tabs) at the start dropped, every run of blanks inside made one space,
// Unicode white space at the end removed. One line out for each line in,
// empty ones included; a text ending in a line feed has no empty last line.
//
//   PromptLines lines(text);
//   while (auto line = lines.next()) use(*line);
#include <optional>
#include <string>
#include <string_view>

namespace orvo::server {

class PromptLines {
public:
    explicit PromptLines(std::string_view text) : rest_(text) {}
    // The next line, nothing after the last.
    std::optional<std::string> next();

private:
    std::string_view rest_;
};

// One tidied line (no line feed inside).
std::string normalize_prompt_line(std::string_view line);

}  // namespace orvo::server
