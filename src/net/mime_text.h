#pragma once
// Reading the text of a mail message: header values with encoded words
// ("=?utf-8?Q?Caf=C3=A9?="), and a body by its Content-Type and
// Content-Transfer-Encoding (quoted-printable or base64, any charset iconv
// knows, multipart bodies by their text/plain part), all as UTF-8.
//
//   m.subject = net::decode_header_words(net::mime_header_value(block, "Subject"));
//   m.text = net::decode_mime_body(content_type, transfer_encoding, raw_body);
#include <string>
#include <string_view>

namespace orvo::net {

// The value of the first header `name` (any case) in a block of
// "Name: value" lines, folded lines joined with one space; "" if absent.
std::string mime_header_value(std::string_view block, std::string_view name);

// Encoded words replaced by their text; white space between two encoded
// words dropped. A word that does not decode, or names a charset iconv
// does not know, stays as it was; the result is valid UTF-8.
std::string decode_header_words(std::string_view value);

// `text` in `charset` as UTF-8 (empty, "us-ascii" and "utf-8" taken as
// UTF-8); bytes that do not convert become U+FFFD.
std::string to_utf8(std::string_view text, std::string_view charset);

// The readable text of a body: a text part decoded and converted; of a
// multipart body the first text/plain part (searched at most 8 levels
// deep), else its first text part; "" when it has none.
std::string decode_mime_body(std::string_view content_type, std::string_view transfer_encoding,
                             std::string_view body);

}  // namespace orvo::net
