#pragma once
// A table row of a record reader: the input and the reader's message
// before " at line L column C" (empty: the input reads).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.h"

namespace orvo::qapp::test {

struct ReadCase {
    std::string input;
    std::string error;  // empty: reads
};

// Runs `read` over every row; a refused row must also carry a position.
template <class Read>
void expect_reads(const std::vector<ReadCase>& cases, Read read) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size() > 300 ? c.input.substr(0, 300) + "..." : c.input);
        auto r = read(std::string_view(c.input));
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << r.error().text();
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.error);
        EXPECT_TRUE(r.error().has_position());
        EXPECT_EQ(r.error().text(), c.error + " at line " + std::to_string(r.error().line) + " column " +
                                        std::to_string(r.error().column));
    }
}

// `inner` nested in `levels` arrays: [[[...inner...]]].
inline std::string nested_arrays(std::size_t levels, std::string_view inner = "1") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

}  // namespace orvo::qapp::test
