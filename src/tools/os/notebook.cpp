/*
 * Answers a notebook tool call: run_notebook takes the JSON input, opens and parses the .ipynb,
 * then either lists its cells or applies one edit and writes the document back. NotebookTool wraps
 * it with the schema and hints, and NotebookCallRules tells which path a call would write. The
 * order of steps in run_notebook matters: the path is judged as text, judged again once the file
 * is open, and the edit is applied and serialized in memory before a write target is opened. An
 * edit refused before that point leaves the file as it was.
 */
#include "tools/os/notebook.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "tools/error_hints.h"
#include "tools/os/checked_place.h"
#include "tools/os/file_write.h"
#include "tools/os/path_checks.h"
#include "tools/write_rules.h"
#include "types/error.h"

namespace orvo::tools::os {

using nlohmann::json;

namespace {

// A member of the wrong type is treated like a missing one, so callers need a single null check.
// The pointer refers into `obj` and is good only while that value lives unchanged.
const std::string* text_member(const json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// Every call but a read changes the notebook.
class NotebookCallRules final : public CallRules, public WriteRules {
public:
    // The path is returned as the caller wrote it, before expand_path_text. A missing or
    // non-string action counts as a write; only an exact "read" is exempt.
    std::vector<std::string> written_paths(const json& input) const override {
        const auto* a = text_member(input, "action");
        const auto* path = text_member(input, "notebook_path");
        if ((a && *a == "read") || !path || path->empty()) return {};
        return {*path};
    }
};

class NotebookTool final : public Tool {
public:
    std::string_view name() const override { return "notebook"; }
    std::string description() const override {
        return "Edit or inspect Jupyter notebook (.ipynb) cells. Notebooks are JSON — use this, not os(file, edit), "
               "for "
               "cell changes.\n"
               "- notebook(action: \"read\", notebook_path: \"/path/nb.ipynb\") — list cells (index, id, type, "
               "preview)\n"
               "- notebook(action: \"edit\", notebook_path, cell_id, new_source) — replace a cell's source\n"
               "- notebook(action: \"edit\", notebook_path, cell_id, new_source, cell_type, edit_mode: \"insert\") — "
               "insert a new cell after cell_id (cell_type required)\n"
               "- notebook(action: \"edit\", notebook_path, cell_id, edit_mode: \"delete\") — delete a cell\n"
               "cell_id matches a cell's id, or a zero-based index. For insert, an empty cell_id inserts at the top.";
    }
    json input_schema() const override {
        return {{"type", "object"},
                {"properties",
                 {{"action",
                   {{"type", "string"},
                    {"enum", {"read", "edit"}},
                    {"description", "read = list cells; edit = modify a cell"}}},
                  {"notebook_path", {{"type", "string"}, {"description", "Absolute path to the .ipynb file"}}},
                  {"cell_id",
                   {{"type", "string"},
                    {"description", "Cell id, or zero-based index. Empty with edit_mode=insert inserts at the top."}}},
                  {"new_source", {{"type", "string"}, {"description", "New cell source (for replace/insert)"}}},
                  {"cell_type",
                   {{"type", "string"},
                    {"enum", {"code", "markdown"}},
                    {"description", "Cell type (required for insert)"}}},
                  {"edit_mode",
                   {{"type", "string"},
                    {"enum", {"replace", "insert", "delete"}},
                    {"description", "Defaults to replace"}}}}},
                {"required", {"action", "notebook_path"}},
                {"additionalProperties", false}};
    }
    bool deferred_hint() const override { return true; }
    // Errs towards an effect: without a readable action the answer is true, and is_read_only gives
    // the exact opposite for the same input.
    bool external_effect_hint(const json& input) const override {
        const auto* a = text_member(input, "action");
        return !(a && *a == "read");
    }
    bool is_read_only(const json& input) const override {
        const auto* a = text_member(input, "action");
        return a && *a == "read";
    }
    // One stateless instance serves all calls, so the returned reference stays good after this
    // tool object is gone.
    const CallRules& call_rules() const override {
        static const NotebookCallRules rules;
        return rules;
    }
    ToolResult execute(const ToolContext&, json input) const override { return run_notebook(input); }
};

}  // namespace

ToolResult run_notebook(const json& input) {
    // A missing action becomes an empty string and is not refused yet. It is checked and opened
    // under the word "read", and only the test after the cells check turns it down, so a bad path
    // is reported before a bad action.
    const auto* action_p = text_member(input, "action");
    const std::string action = action_p ? *action_p : std::string();
    const auto* given = text_member(input, "notebook_path");
    if (!given || given->empty()) {
        return tool_result_error(missing_param_error(action, "notebook_path",
                                                     R"(notebook(action: "read", notebook_path: "/path/nb.ipynb"))"));
    }
    const std::string path = expand_path_text(*given);
    // The file resource's own checks: no credential file is read or
    // rewritten through a notebook call.
    const bool editing = action == "edit";
    // This first check needs only the text of the path, so a blocked file is refused without being
    // opened.
    if (auto blocked = check_sensitive_path(path, editing ? "edit" : "read")) {
        return tool_result_error("Error: " + *blocked);
    }
    // Judged again by where the opened file really is, and written back
    // through its opened folder: a link turned since the check above
    // leads nowhere unchecked.
    const std::string word = editing ? "edit" : "read";
    // Holds `word` and `path` by reference and is handed to both the opening for reading and the
    // opening for writing, so both places are judged by the same rule. The two strings must
    // outlive it.
    auto refusal = [&](const std::string& real) { return opened_place_refusal(real, word, path); };
    auto opened = open_for_reading(path, refusal);
    if (!opened) {
        const PlaceFailure& f = opened.error();
        // A refusal carries its own finished message; the other stages carry an errno, of which
        // ENOENT gets the hint for a missing file.
        if (f.stage == PlaceFailure::Stage::refused) return tool_result_error(f.refusal);
        if (f.error == ENOENT) return tool_result_error(file_not_found_hint(path));
        return tool_result_error("Error reading notebook: " + types::IoError::from_errno(f.error).to_string());
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the type checked belongs to the very file that is
    // read below.
    if (::fstat(opened->fd.get(), &st) != 0) {
        return tool_result_error("Error reading notebook: " + types::IoError::from_errno(errno).to_string());
    }
    // Directories, pipes and devices stop here, before read_descriptor. A directory gets the
    // system's EISDIR wording, the others a fixed text.
    if (!S_ISREG(st.st_mode)) {
        return tool_result_error("Error reading notebook: " + (S_ISDIR(st.st_mode)
                                                                   ? types::IoError::from_errno(EISDIR).to_string()
                                                                   : std::string("not a regular file")));
    }
    auto text = read_descriptor(opened->fd.get());
    if (!text)
        return tool_result_error("Error reading notebook: " + types::IoError::from_errno(text.error()).to_string());
    if (!core::is_valid_utf8(*text))
        return tool_result_error("Error reading notebook: stream did not contain valid UTF-8");
    auto notebook = parse_notebook(*text);
    if (!notebook) return tool_result_error("Not a valid .ipynb (JSON parse failed): " + notebook.error().message());
    // The functions below index "cells" without looking again. On a const document, operator[]
    // with an absent key is undefined, so this check has to come before list_notebook_cells.
    if (!notebook->is_object() || !notebook->contains("cells") || !(*notebook)["cells"].is_array()) {
        return tool_result_error("Notebook has no `cells` array — not a valid .ipynb.");
    }
    if (action == "read") return tool_result_ok(list_notebook_cells(*notebook, path));
    if (!editing) return tool_result_error(fmt::format("Unknown action: {} (valid: read, edit)", action));

    // Members that are absent or not strings keep the struct's defaults: edit_mode stays
    // "replace", and cell_type stays unset, which an insert refuses.
    NotebookEdit edit;
    if (const auto* v = text_member(input, "cell_id")) edit.cell_id = *v;
    if (const auto* v = text_member(input, "new_source")) edit.new_source = *v;
    if (const auto* v = text_member(input, "cell_type")) edit.cell_type = *v;
    if (const auto* v = text_member(input, "edit_mode")) edit.edit_mode = *v;
    // Applies to edits only, since a read has already returned. It sees the expanded path, not the
    // text the caller gave.
    if (auto blocked = check_path_safeguard(json{{"action", "edit"}, {"path", path}}))
        return tool_result_error(*blocked);
    // Changes only the parsed copy in memory. The success message is kept in `done` and handed out
    // only once the write has succeeded.
    auto done = apply_notebook_edit(*notebook, edit, path);
    if (!done) return tool_result_error(done.error().message());
    std::string out;
    // The file's own text passed the UTF-8 check, but strings taken from the call did not go
    // through it, and dump() throws on malformed UTF-8. Serializing before the target is opened
    // means such a failure touches nothing on disk.
    try {
        out = notebook_text(*notebook);
    } catch (const json::exception& e) {
        return tool_result_error(std::string("Error serializing notebook: ") + e.what());
    }
    auto target = open_write_target(path, false, refusal);
    if (!target) {
        if (target.error().stage == PlaceFailure::Stage::refused) return tool_result_error(target.error().refusal);
        return tool_result_error("Error writing notebook: " +
                                 types::IoError::from_errno(target.error().error).to_string());
    }
    // The result is set on failure and holds the errno; an empty one means the text was written.
    if (auto failed = write_replacing(*target, out)) {
        return tool_result_error("Error writing notebook: " + types::IoError::from_errno(*failed).to_string());
    }
    return tool_result_ok(std::move(*done));
}

std::shared_ptr<Tool> make_notebook_tool() { return std::make_shared<NotebookTool>(); }

}  // namespace orvo::tools::os
