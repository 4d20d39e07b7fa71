#pragma once
// The scripts the built-in browser evaluates on a page to read it and to
// act on its elements. Elements a read names get references "ref_N",
// kept in a registry of the page (a hidden member of its window), so
// they hold until the page's document is replaced; the same element keeps
// its reference across reads.
//
// A script's value is the answer (a text, or an object with "text"), or an
// object with "error": the reason, for the action to report.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvo::browser {

struct ReadPageOptions {
    bool interactive_only = false;  // filter "interactive"
    int depth = 15;                 // nesting levels of the outline shown
    std::optional<int> max_chars;   // the answer cut to this many characters
    std::optional<std::string> ref_id;  // read only this element's part
};

// The page outline, one element per line: its role word, its name in
// quotes, its reference in brackets, then its state (value, checked, href,
// level). "interactive" lists the elements one can act on; otherwise the
// answer is the page's text, then its headings, images and interactive
// elements under "Elements:".
std::string read_page_script(const ReadPageOptions& options);

// An expression whose value is the element that `ref` (else `selector`)
// names, or null.
std::string element_lookup_script(const std::string* ref, const std::string* selector);

// Gives the element `value`: a text field its text, a check box or radio
// button its state, a list the option whose value or text it is; with
// `list_only` anything but a list is refused.
std::string set_value_script(const std::string& lookup, const std::string& target_name, const nlohmann::json& value,
                             bool list_only);

}  // namespace orvo::browser
