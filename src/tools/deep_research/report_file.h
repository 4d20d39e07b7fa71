#pragma once
// The copy of a run's report.md that the user finds under files/.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::tools::deep_research {

// "<slug of the question, at most 40 bytes>-<first 8 hex of the run id>.md".
std::string report_file_name(std::string_view question, std::string_view run_id);

// Copies <run_dir>/report.md to <data_dir>/files/<name>; the target, or
// nothing when there is no report or the copy failed.
std::optional<std::filesystem::path> copy_report_to_files(const std::filesystem::path& data_dir,
                                                          const std::filesystem::path& run_dir,
                                                          std::string_view question, std::string_view run_id);

}  // namespace orvo::tools::deep_research
