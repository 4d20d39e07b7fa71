#pragma once
// A reader of multipart/form-data bodies: one part after another, each with
// its name, file name, content type and content (a view into the body).
//
//   auto boundary = multipart_boundary(content_type);   // none: not a form
//   MultipartReader form(body, *boundary);
//   while (auto part = form.next()) { if (!*part) break; ... }
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::server {

// The boundary of a Content-Type "multipart/form-data; boundary=..." (quoted
// or not, 1 to 70 characters); none for any other value.
std::optional<std::string> multipart_boundary(std::string_view content_type);

struct FormPart {
    std::optional<std::string> name;          // the disposition's name
    std::optional<std::string> filename;      // the disposition's filename
    std::optional<std::string> content_type;  // the part's Content-Type
    std::string_view content;
};

enum class FormFailure {
    Between,  // a malformed delimiter or part header
    InPart,   // the body ends inside a part's content
};

class MultipartReader {
public:
    MultipartReader(std::string_view body, std::string_view boundary);

    // The next part; none after the closing delimiter. A failure is final.
    std::expected<std::optional<FormPart>, FormFailure> next();

private:
    std::string_view body_;
    std::string delimiter_;  // "--" boundary
    std::size_t pos_ = 0;
    bool started_ = false;
    bool done_ = false;
};

}  // namespace orvo::server
