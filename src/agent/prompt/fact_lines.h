#pragma once
// Remembered facts as the model reads them: lines tagged with a bracketed
// category ("key: [work] fact") grouped under one heading per category,
// untagged ones under "general"; only untagged lines stay a plain list.
#include <string>
#include <vector>

namespace orvo::agent::prompt {

std::string parse_fact_line(const std::vector<std::string>& lines);

}  // namespace orvo::agent::prompt
