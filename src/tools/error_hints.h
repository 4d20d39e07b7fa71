#pragma once
// Error texts that tools return to the model, written so that the model can
// correct its next call.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::tools {

// "Missing required parameter '{param}' for {action} action.\nExample: {example}"
std::string missing_param_error(std::string_view action, std::string_view param, std::string_view example);

// "File not found: {path}" with similar files of the same folder, or a
// line saying the folder exists.
std::string file_not_found_hint(std::string_view path);

// "Path not found: {path}", naming the nearest folder that exists.
std::string path_not_found_hint(std::string_view path);

// "Permission denied: cannot {verb} {path}" with the file's mode and owner.
std::string permission_denied_hint(std::string_view path, std::string_view verb);

// Levenshtein distance counted in Unicode characters.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace orvo::tools
