#pragma once
// Cleaning a run's reply text before it goes to a channel: the "_Working…_"
// placeholder lines, and Markdown image links to local files (the files go
// along as attachments instead).
#include <functional>
#include <string>
#include <string_view>

namespace orvo::server {

// The text, trimmed, is at least 8 bytes, begins with "_Working" and ends with "_".
bool is_working_placeholder(std::string_view line);

// The lines of the text (split at line feeds, a carriage return before one
// dropped) that `keep` takes, joined with "\n" and trimmed.
std::string keep_lines(std::string_view text, const std::function<bool(std::string_view)>& keep);

// Every placeholder line dropped, the rest joined with "\n" and trimmed.
std::string strip_working_placeholders(std::string_view text);

// Removes every image link whose target begins with "/" or "file://", with
// one line feed right before and one right after it; links to anywhere
// else stay and the scan goes on past them.
void strip_local_image_links(std::string& text);

}  // namespace orvo::server
