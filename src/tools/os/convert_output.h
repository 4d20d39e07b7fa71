#pragma once
// Where the file resource's convert action writes its output, apart from the
// conversion itself, so that the call rules can name the file a call writes
// without the renderers.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools::os {

// The file a convert call writes: its source path ("~" expanded) with the
// extension of its "to" format (pdf when absent); "" without a path.
std::string converted_output_path(const nlohmann::json& input);

}  // namespace orvo::tools::os
