/*
 * Checks the decoding of mail headers and bodies into UTF-8. Header lookup returns the unfolded
 * but still encoded value, and word decoding is a separate second step. Body decoding undoes the
 * transfer encoding, converts the charset and, for multipart bodies, picks one text part by
 * walking into nested parts. Faulty input gives the raw word, replacement characters or an empty
 * string, according to what failed.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/mime_text.h"

namespace orvo::net {
namespace {

TEST(MimeText, EncodedWordsInHeaders) {
    // A word that cannot be decoded as a whole, by unknown charset, unknown encoding or missing
    // end, is left as written. One that decodes to bad bytes is not: /w== is the single byte FF,
    // invalid in UTF-8, and becomes U+FFFD.
    const std::pair<const char*, const char*> cases[] = {
        {"plain subject", "plain subject"},
        {"=?utf-8?Q?Caf=C3=A9_au_lait?=", "Café au lait"},
        {"=?UTF-8?B?w6l0w6k=?=", "été"},
        {"=?iso-8859-1?q?Gr=FC=DFe?= aus Wien", "Grüße aus Wien"},
        // White space between two encoded words is dropped, not around text.
        {"=?utf-8?q?a?= =?utf-8?q?b?= c =?utf-8?q?d?=", "ab c d"},
        {"=?windows-1252?Q?=93quoted=94?=", "\u201cquoted\u201d"},
        {"=?utf-8*en?Q?lang?=", "lang"},
        // Words that do not decode stay as they were.
        {"=?no-such-charset?Q?x?=", "=?no-such-charset?Q?x?="},
        {"=?utf-8?X?x?=", "=?utf-8?X?x?="},
        {"=?utf-8?Q?open", "=?utf-8?Q?open"},
        {"=?utf-8?B?/w==?=", "\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_header_words(in), out) << in;
}

TEST(MimeText, HeaderValuesAreFoundAndUnfolded) {
    const std::string block = "From: A <a@x>\r\nSubject: =?utf-8?q?one?=\r\n =?utf-8?q?two?=\r\ncontent-type: text/plain\r\n";
    EXPECT_EQ(mime_header_value(block, "subject"), "=?utf-8?q?one?= =?utf-8?q?two?=");
    // Unfolding leaves one space between the two encoded words, and decoding then drops it, hence
    // "onetwo".
    EXPECT_EQ(decode_header_words(mime_header_value(block, "Subject")), "onetwo");
    EXPECT_EQ(mime_header_value(block, "Content-Type"), "text/plain");
    EXPECT_EQ(mime_header_value(block, "Date"), "");
}

TEST(MimeText, BodiesByTypeAndEncoding) {
    struct Case {
        const char* type;
        const char* encoding;
        std::string body;
        std::string text;
    };
    // Byte A4 is the euro sign in ISO-8859-15 but not in ISO-8859-1, so the charset must really be
    // applied. In "b;1" the semicolon is inside quotes and must not end the parameter. A multipart
    // type without a boundary cannot be split and gives nothing.
    const Case cases[] = {
        {"", "", "Hello\r\n", "Hello\r\n"},
        {"text/plain; charset=utf-8", "quoted-printable", "Caf=C3=A9 =\r\nsoft\r\n=3D end", "Café soft\r\n= end"},
        {"text/plain; charset=\"iso-8859-1\"", "base64", "R3L832U=\r\n", "Grüße"},
        {"TEXT/PLAIN; CHARSET=ISO-8859-15", "8bit", "\xA4 5", "€ 5"},
        {"text/plain; charset=utf-8", "7bit", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"image/png", "base64", "iVBORw0KGgo=", ""},
        // Multipart: the text/plain part wins over the HTML one, wherever it is.
        {"multipart/alternative; boundary=\"b;1\"", "",
         "preamble\r\n--b;1\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--b;1\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\nw6l0w6k=\r\n--b;1--\r\n",
         "été"},
        {"multipart/mixed; boundary=outer", "",
         "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\nContent-Type: text/plain\r\n\r\n"
         "nested\r\n--inner--\r\n--outer\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n--outer--\r\n",
         "nested"},
        // Without a text/plain part the first text part is taken.
        {"multipart/alternative; boundary=x", "", "--x\nContent-Type: text/html\n\n<b>only</b>\n--x--\n", "<b>only</b>"},
        // A part without headers is plain text.
        {"multipart/mixed; boundary=x", "", "--x\r\n\r\nbare\r\n--x--", "bare"},
        {"multipart/mixed", "", "--x\r\n\r\nno boundary\r\n--x--", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_mime_body(c.type, c.encoding, c.body), c.text) << c.type << " " << c.body;
}

TEST(MimeText, NestingIsBounded) {
    std::string body = "deep";
    std::string type = "text/plain";
    for (int i = 0; i < 20; ++i) {
        const std::string b = "b" + std::to_string(i);
        // Each pass wraps the body so far, using the type from the previous pass, before the type
        // is replaced. After 20 passes the text lies below 20 multiparts, and the result is empty
        // instead of "deep".
        body = "--" + b + "\r\nContent-Type: " + type + "\r\n\r\n" + body + "\r\n--" + b + "--\r\n";
        type = "multipart/mixed; boundary=" + b;
    }
    EXPECT_EQ(decode_mime_body(type, "", body), "");
}

}  // namespace
}  // namespace orvo::net
