#pragma once
// The notebook tool: list the cells of a Jupyter notebook, or replace,
// insert or delete one cell and write the whole document back.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/os/os_error.h"

#include "tools/tool.h"

namespace orvo::tools::os {

// The document, or why it is not one: "invalid JSON at byte {n} ({what})",
// never quoting the file's text (InvalidInput). Read by the strict reader, so a document
// nested more than 127 levels deep is refused.
std::expected<nlohmann::json, OsError> parse_notebook(std::string_view text);

// The document as the tool writes it back: members sorted, one per line and
// indented by two per level (as nlohmann's dump(2)) down to 16 levels; a
// value deeper than that on one line. Throws nlohmann's type_error for a
// text that is not UTF-8.
std::string notebook_text(const nlohmann::json& notebook);

// "{n} cells in {path}" and one "[i] id={id} {type} | {preview}" line per cell.
std::string list_notebook_cells(const nlohmann::json& notebook, std::string_view path);

// A cell by id, else by zero-based position ("+1" allowed); nothing when
// neither finds one.
std::optional<std::size_t> find_cell(const nlohmann::json& cells, std::string_view cell_id);

struct NotebookEdit {
    std::string cell_id;
    std::string new_source;
    std::optional<std::string> cell_type;
    std::string edit_mode = "replace";
};

// Applies one edit to the parsed document; the success message (with
// `path`) or the refusal ("Cell not found: {}" NotFound, else
// InvalidInput). The document is unchanged on a refusal.
std::expected<std::string, OsError> apply_notebook_edit(nlohmann::json& notebook, const NotebookEdit& edit,
                                                        std::string_view path);

ToolResult run_notebook(const nlohmann::json& input);

std::shared_ptr<Tool> make_notebook_tool();

}  // namespace orvo::tools::os
