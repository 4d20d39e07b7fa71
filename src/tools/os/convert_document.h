#pragma once
// The file resource's convert action: the source document beside which the
// renderers write the asked-for format (pdf, docx, xlsx, html). The output
// passes the same checks as a write of the file resource: the protected
// places, the agent's allowed folders and the place actually opened.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/os/render_document.h"
#include "tools/tool.h"

namespace orvo::tools::os {

// On success the result's data is {"file_path": <output path>}.
ToolResult convert_document(const nlohmann::json& input, const DocumentRenderers& renderers,
                            const std::vector<std::string>& allowed_paths);

}  // namespace orvo::tools::os
