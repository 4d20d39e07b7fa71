#pragma once
// A tool result that carries a picture: the bytes go to the model as a data
// URL, and a copy is kept in the data directory's files folder
// ("capture-<uuid>.<ext>") whose path the text names.
#include <string>
#include <string_view>

#include "tools/tool.h"

namespace orvo::tools {

// The text gets "\nSaved to: {path}.\nTo share or display this image, use
// the path {path} (served at /api/v1/files/{name})." when the copy was
// written; otherwise it stays as passed in.
ToolResult tool_result_with_image(std::string_view bytes, std::string_view media_type, std::string text);

}  // namespace orvo::tools
