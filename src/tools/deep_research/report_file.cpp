/*
 * Copies a run's report.md into the files folder under a readable name made from the question and
 * the run id.
 */
#include "tools/deep_research/report_file.h"

#include <system_error>

#include "core/fs.h"
#include "tools/deep_research/run_records.h"

namespace orvo::tools::deep_research {

// For the question "What is C++?" and the run id "run-1234abcd99" the result is
// "what-is-c-1234abcd.md": the id part starts after the last dash and is cut to 8 characters.
std::string report_file_name(std::string_view question, std::string_view run_id) {
    std::string slug;
    for (char c : question) {
        if (slug.size() >= 40) break;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug.push_back(c);
        else if (c >= 'A' && c <= 'Z') slug.push_back(static_cast<char>(c - 'A' + 'a'));
        else if (!slug.empty() && slug.back() != '-') slug.push_back('-');
    }
    // Cuts a dash left at the end. Bytes outside ASCII count as separators, so a question without
    // ASCII letters or digits leaves nothing and takes the name "research".
    const auto first = slug.find_first_not_of('-');
    slug = first == std::string::npos ? std::string() : slug.substr(first, slug.find_last_not_of('-') - first + 1);
    if (slug.empty()) slug = "research";
    std::string_view id = run_id;
    if (auto dash = id.rfind('-'); dash != std::string_view::npos) id.remove_prefix(dash + 1);
    return slug + "-" + std::string(id.substr(0, 8)) + ".md";
}

std::optional<std::filesystem::path> copy_report_to_files(const std::filesystem::path& data_dir,
                                                          const std::filesystem::path& run_dir,
                                                          std::string_view question, std::string_view run_id) {
    auto text = core::read_file(run_dir / "report.md");
    if (!text) return std::nullopt;
    std::error_code ec;
    // The error code keeps this call from throwing; the write below decides success.
    std::filesystem::create_directories(data_dir / "files", ec);
    const auto target = data_dir / "files" / report_file_name(question, run_id);
    if (!write_run_file(target, *text)) return std::nullopt;
    return target;
}

}  // namespace orvo::tools::deep_research
