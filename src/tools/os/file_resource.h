#pragma once
// The os tool's file resource: read, write (and append), edit, glob (also
// "list" and "ls") and grep. Every failure comes back as a result written
// for the model.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/tool.h"

namespace orvo::tools::os {

class ReadTracker;
struct FileInput;

ToolResult run_file_resource(ReadTracker& tracker, std::string_view session_key, const nlohmann::json& input);

// The extension of a path's last component ("" for ".bashrc", "..", none),
// ASCII lower-cased.
std::string lower_extension(std::string_view path);

// Files whose results carry their path for the Work panel.
bool is_document_extension(std::string_view path);

// An .html/.htm write whose text holds raw JSX and no in-browser transpiler.
bool needs_jsx_warning(std::string_view path, std::string_view written);
extern const std::string_view kJsxWarning;

// The text of a PDF, through pdftotext in a child with a time limit; read
// from `fd` (a descriptor of this process open on it) when one is given.
ToolResult extract_pdf_text(const std::string& path, int fd = -1);

// Images above this size are refused rather than sent as a data URL.
inline constexpr std::size_t kMaxImageBytes = 20u * 1024 * 1024;

}  // namespace orvo::tools::os
