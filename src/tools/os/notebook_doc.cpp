/*
 * Does the notebook work that needs no file access: parsing the text, listing cells, finding one,
 * editing the document and turning it back into text. The caller parses first and must make sure
 * that "cells" is an array, since the listing and the edit index it without checking.
 * apply_notebook_edit resolves its target through find_cell and changes the given document in
 * place, after which notebook_text renders the result.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/utf8.h"
#include "tools/os/notebook.h"

namespace orvo::tools::os {

using nlohmann::json;

namespace {

constexpr std::size_t kPreviewChars = 80;
// Levels written one member per line, two spaces deeper each; a value
// deeper than that is written on one line, so the rewrite of a deeply
// nested notebook grows by a bounded factor, never by its depth.
constexpr std::size_t kIndentedLevels = 16;

const std::string* text_member(const json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// The source of a cell may be one string or an array of strings, which are joined before the first
// line is cut out. For example, ["a = 1\r\n", "b = 2"] gives "a = 1". A cell without a usable
// source gives an empty preview.
std::string preview(const json& cell) {
    std::string source;
    if (cell.is_object()) {
        if (auto it = cell.find("source"); it != cell.end()) {
            if (it->is_string()) {
                source = it->get<std::string>();
            } else if (it->is_array()) {
                for (const auto& part : *it) {
                    if (part.is_string()) source += part.get_ref<const std::string&>();
                }
            }
        }
    }
    if (auto nl = source.find('\n'); nl != std::string::npos) {
        source.resize(nl);
        if (!source.empty() && source.back() == '\r') source.pop_back();
    }
    return std::string(core::truncate_utf8_chars(source, kPreviewChars));
}

}  // namespace

std::expected<json, OsError> parse_notebook(std::string_view text) {
    // The strict reader: nesting is bounded (so neither the reading nor
    // anything that walks the document later can run out of stack), and
    // its messages never quote what it read, which may be a protected
    // file's text.
    core::JsonReader reader(text);
    json doc;
    auto read = reader.read_any(doc);
    // finish() runs only after a good read, and its failure lands in the same `read`, so both
    // kinds of error share the message below.
    if (read) read = reader.finish();
    if (read) return doc;
    const auto& why = read.error();
    return std::unexpected(OsError::invalid_input(fmt::format(
        "invalid JSON at byte {} ({})", reader.offset(),
        why.too_deep ? fmt::format("nested more than {} levels deep", core::JsonReader::max_depth - 1) : why.message)));
}

namespace {

// Writes just the value: the caller has already put out the indentation and the key, so only later
// lines are indented here. {"a":[1]} starts at depth 0, puts "a" two spaces in and the 1 four
// spaces in. Scalars and empty containers go through dump(), which keeps {} and [] on one line.
void write_value(std::string& out, const json& value, std::size_t depth) {
    if (!value.is_structured() || value.empty() || depth >= kIndentedLevels) {
        out += value.dump();
        return;
    }
    const std::string indent(2 * depth, ' ');
    const std::string inner(2 * (depth + 1), ' ');
    const bool object = value.is_object();
    out += object ? "{\n" : "[\n";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ",\n";
        first = false;
        out += inner;
        if (object) {
            // Dumping the key as a JSON string adds the quotes and escapes what a name may
            // contain, such as a quote or backslash.
            out += json(it.key()).dump();
            out += ": ";
        }
        write_value(out, *it, depth + 1);
    }
    out += '\n';
    out += indent;
    out += object ? '}' : ']';
}

}  // namespace

std::string notebook_text(const json& notebook) {
    std::string out;
    write_value(out, notebook, 0);
    return out;
}

std::string list_notebook_cells(const json& notebook, std::string_view path) {
    const json& cells = notebook["cells"];
    std::string out = fmt::format("{} cells in {}", cells.size(), path);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const json& cell = cells[i];
        // Cells lacking an id show "-", and the printed index can then be used as the cell_id of
        // an edit.
        const auto* id = text_member(cell, "id");
        const auto* type = text_member(cell, "cell_type");
        out += fmt::format("\n[{}] id={} {} | {}", i, id ? *id : std::string("-"), type ? *type : std::string("?"),
                           preview(cell));
    }
    return out;
}

// Ids are searched through before the text is tried as a position, so a cell whose id is "2" wins
// over the third cell. With duplicate ids the first one is taken.
std::optional<std::size_t> find_cell(const json& cells, std::string_view cell_id) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (const auto* id = text_member(cells[i], "id"); id && *id == cell_id) return i;
    }
    // Keeps front() below from being called on an empty view.
    if (cell_id.empty()) return std::nullopt;
    std::string_view digits = cell_id;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so n never wraps round to a small, valid index. With n at
        // 1844674407370955161 a digit 5 still fits, giving UINT64_MAX, while a 6 lowers the bound
        // to 1844674407370955160 and is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    if (n >= cells.size()) return std::nullopt;
    return static_cast<std::size_t>(n);
}

std::expected<std::string, OsError> apply_notebook_edit(json& notebook, const NotebookEdit& e, std::string_view path) {
    json& cells = notebook["cells"];
    const auto not_found = std::unexpected(OsError::not_found("Cell not found: " + e.cell_id));
    if (e.edit_mode == "replace") {
        auto at = find_cell(cells, e.cell_id);
        if (!at) return not_found;
        json& cell = cells[*at];
        // Assigning by key turns a null cell into an object but throws on a string, number or
        // array, so those are refused before anything changes.
        if (!cell.is_object() && !cell.is_null()) return not_found;
        cell["source"] = e.new_source;
        if (e.cell_type) cell["cell_type"] = *e.cell_type;
        // Looks at the type after a new cell_type was stored, so a markdown cell turned into code
        // also gets empty outputs. Results of the old source are dropped with it.
        if (const auto* type = text_member(cell, "cell_type"); type && *type == "code") {
            cell["outputs"] = json::array();
            cell["execution_count"] = nullptr;
        }
        return fmt::format("Replaced cell {} in {}", e.cell_id, path);
    }
    if (e.edit_mode == "insert") {
        if (!e.cell_type)
            return std::unexpected(OsError::invalid_input("cell_type is required for insert (code or markdown)"));
        // The new cell goes after the one named: a match at index 2 gives position 3, and a match
        // on the last cell appends. An empty cell_id keeps 0, the top.
        std::size_t position = 0;
        if (!e.cell_id.empty()) {
            auto at = find_cell(cells, e.cell_id);
            if (!at) return not_found;
            position = *at + 1;
        }
        json cell = {{"cell_type", *e.cell_type}, {"metadata", json::object()}, {"source", e.new_source}};
        if (*e.cell_type == "code") {
            cell["outputs"] = json::array();
            cell["execution_count"] = nullptr;
        }
        cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(position), std::move(cell));
        return fmt::format("Inserted {} cell at position {} in {}", *e.cell_type, position, path);
    }
    if (e.edit_mode == "delete") {
        auto at = find_cell(cells, e.cell_id);
        if (!at) return not_found;
        cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(*at));
        return fmt::format("Deleted cell {} from {}", e.cell_id, path);
    }
    // Reached without any change to the document, since each known mode has returned above.
    return std::unexpected(
        OsError::invalid_input(fmt::format("Unknown edit_mode: {} (valid: replace, insert, delete)", e.edit_mode)));
}

}  // namespace orvo::tools::os
