#pragma once
// CSV text to a one-sheet workbook: the first record a bold header row, each
// later field a number cell when it reads as one and text otherwise, the
// columns fitted to their contents.
#include <string_view>

#include "render/render_error.h"

namespace orvo::render {

// The .xlsx bytes; writes nothing that outlives the call.
RenderResult csv_to_xlsx(std::string_view csv);

}  // namespace orvo::render
