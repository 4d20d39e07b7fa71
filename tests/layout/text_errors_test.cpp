// Errors at a component's boundary are typed: a kind the caller can branch
// on, with its display text (as UpdateError and QappError are). Headers that
// still declare std::expected<…, std::string> are counted, and the count may
// only go down: a change that adds one to a header converts another, or
// lowers nothing and fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace orvo::layout {
namespace {

namespace fs = std::filesystem;

// The count at the last change that lowered it. Lower it when you convert
// more; never raise it.
constexpr std::size_t kTextErrorsInHeaders = 219;

// Whether the last top-level argument of the template argument list `args`
// (the text between "std::expected<" and its closing '>') is std::string.
bool error_is_text(std::string_view args) {
    int depth = 0;
    std::size_t last = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const char c = args[i];
        if (c == '<' || c == '(' || c == '[' || c == '{') ++depth;
        if (c == '>' || c == ')' || c == ']' || c == '}') --depth;
        if (c == ',' && depth == 0) last = i + 1;
    }
    std::string_view error = args.substr(last);
    while (!error.empty() && (error.front() == ' ' || error.front() == '\n')) error.remove_prefix(1);
    while (!error.empty() && (error.back() == ' ' || error.back() == '\n')) error.remove_suffix(1);
    return error == "std::string";
}

// The std::expected types with a text error in `text`.
std::size_t text_errors(std::string_view text) {
    constexpr std::string_view open = "std::expected<";
    std::size_t count = 0;
    for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
        const std::size_t begin = at + open.size();
        int depth = 1;
        std::size_t end = begin;
        for (; end < text.size() && depth > 0; ++end) {
            if (text[end] == '<') ++depth;
            if (text[end] == '>') --depth;
        }
        if (depth == 0 && error_is_text(text.substr(begin, end - 1 - begin))) ++count;
    }
    return count;
}

std::size_t text_errors_in_headers(const fs::path& root) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".h")
            count += text_errors(test::read_file(entry.path()));
    }
    return count;
}

TEST(TextErrors, HeadersDeclareNoMoreThanBefore) {
    const std::size_t found = text_errors_in_headers(fs::path(ORVO_SOURCE_DIR) / "src");
    EXPECT_LE(found, kTextErrorsInHeaders)
        << "a header declares a new std::expected<…, std::string>: give the error a kind (an enum with its display "
           "text) instead";
    if (found < kTextErrorsInHeaders)
        std::cout << "text errors in headers: " << found << " (the limit, " << kTextErrorsInHeaders
                  << ", may be lowered to it)\n";
}

TEST(TextErrors, TheCountReadsTheErrorArgument) {
    EXPECT_EQ(text_errors("std::expected<int, std::string> a();"), 1u);
    EXPECT_EQ(text_errors("std::expected<std::map<std::string, int>, std::string> b();"), 1u);
    EXPECT_EQ(text_errors("std::expected<std::string, Error> c();"), 0u);
    EXPECT_EQ(text_errors("std::expected<void, std::string_view> d();"), 0u);
    EXPECT_EQ(text_errors("std::expected<std::pair<int, std::string>, UpdateError> e();"), 0u);
    EXPECT_EQ(text_errors("std::expected<void,\n    std::string> f(); std::expected<int, std::string> g();"), 2u);
    EXPECT_EQ(text_errors("std::expected<std::vector<std::string>, std::error_code> h();"), 0u);
}

}  // namespace
}  // namespace orvo::layout
