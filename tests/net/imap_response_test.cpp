/*
 * Feeds byte strings to read_imap_lines and checks what comes back: parsed lines, the count of
 * bytes consumed, or a fault text. Complete lines are parsed in order, and an unfinished tail is
 * left unconsumed without being an error, so a caller can retry once more bytes arrive. Input that
 * can never become valid gives an error instead.
 */
#include "net/imap_response.h"

#include <gtest/gtest.h>

namespace orvo::net {
namespace {

using K = ImapValue::Kind;

TEST(ImapResponse, ReadsDataLinesWithListsQuotedStringsAndLiterals) {
    const std::string data =
        "* LIST (\\HasNoChildren) \"/\" \"Sent \\\"Items\\\"\"\r\n"
        "* 2 FETCH (FLAGS (\\Seen) BODY[HEADER.FIELDS (FROM SUBJECT)] {11}\r\nFrom: a\r\n\r\n BODY[TEXT] NIL)\r\n"
        "a1 OK [READ-WRITE] done\r\n";
    auto got = read_imap_lines(data);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->lines.size(), 3u);
    EXPECT_EQ(got->consumed, data.size());
    const auto& list = got->lines[0];
    EXPECT_EQ(list.tag, "*");
    ASSERT_EQ(list.values.size(), 4u);
    EXPECT_EQ(list.values[1].kind, K::list);
    EXPECT_EQ(list.values[1].items.at(0).text, "\\HasNoChildren");
    EXPECT_EQ(list.values[3].kind, K::string);
    EXPECT_EQ(list.values[3].text, "Sent \"Items\"");
    const auto& fetch = got->lines[1];
    ASSERT_EQ(fetch.values.size(), 3u);
    EXPECT_EQ(fetch.values[0].kind, K::number);
    const auto& items = fetch.values[2].items;
    // Six items: FLAGS, its list, the header section name, its literal, BODY[TEXT] and NIL. The
    // spaces and parentheses inside the square brackets do not split the name.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[2].text, "BODY[HEADER.FIELDS (FROM SUBJECT)]");
    // The 11 bytes announced by {11} are 7 for "From: a" and two CRLF pairs; line breaks inside a
    // literal do not end the response.
    EXPECT_EQ(items[3].text, "From: a\r\n\r\n");
    EXPECT_EQ(items[5].kind, K::nil);
    EXPECT_EQ(got->lines[2].tag, "a1");
    EXPECT_EQ(got->lines[2].status, "OK");
    EXPECT_EQ(got->lines[2].text, "[READ-WRITE] done");
}

TEST(ImapResponse, StopsBeforeAnUnfinishedLineAtEveryCut) {
    const std::string data = "* 1 FETCH (BODY[TEXT] {5}\r\nhello)\r\na2 OK done\r\n";
    const std::size_t first_end = data.find("a2");
    for (std::size_t cut = 0; cut < data.size(); ++cut) {
        auto got = read_imap_lines(std::string_view(data).substr(0, cut));
        ASSERT_TRUE(got) << "cut " << cut << ": " << got.error();
        // The first response is 35 bytes long. A cut at 27, just after the CRLF behind {5}, still
        // consumes nothing, because the literal and the closing parenthesis are due.
        const std::size_t want = cut < first_end ? 0 : first_end;
        EXPECT_EQ(got->consumed, want) << "cut " << cut;
    }
}

TEST(ImapResponse, ContinuationAndStatusLinesKeepTheirText) {
    auto got = read_imap_lines("+ go ahead\r\n+\r\n* BYE closing \"now\r\n");
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->lines.size(), 3u);
    EXPECT_EQ(got->lines[0].text, "go ahead");
    EXPECT_EQ(got->lines[1].tag, "+");
    EXPECT_EQ(got->lines[2].status, "BYE");
    // Text after a status is kept raw, so the unpaired quote is no fault here.
    EXPECT_EQ(got->lines[2].text, "closing \"now");
}

TEST(ImapResponse, RefusesWhatBreaksTheGrammar) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"* 1 FETCH (A \"x\ny\")\r\n", "line break inside a quoted string"},
        {"* 1 FETCH (A \"x\\q\")\r\n", "bad escape in a quoted string"},
        {"* 1 FETCH {abc}\r\n", "bad literal length"},
        {"* 1 FETCH {99999999999}\r\n", "bad literal length"},
        {"* 1 FETCH {999999999}\r\n", "literal too long"},
        {"* 1 FETCH {3}x\r\nabc\r\n", "literal length not followed by CRLF"},
        {"* 1 FETCH (A)(B)\r\n", "unexpected character in a response"},
        {"* 1 FETCH (A  B)\r\n", "unexpected character in a response"},
        {"* 1 FETCH A\n", "unexpected character in a response"},
        {"* OK fine\n", "bare LF in a response"},
        {"* OK fine\rx\n", "bare CR in a response"},
        {"a1 1 EXISTS\r\n", "tagged response without a status"},
        {" OK\r\n", "response without a tag"},
        {"* 1 FETCH (BODY[TEXT\r\n)\r\n", "unclosed section bracket"},
        {"* X " + std::string(40, '(') + std::string(40, ')') + "\r\n", "lists nested too deeply"},
    };
    for (const auto& [data, fault] : cases) {
        auto got = read_imap_lines(data);
        // The 999999999 case fails although none of its literal has arrived: the size is judged
        // before waiting for the data.
        ASSERT_FALSE(got) << data;
        EXPECT_EQ(got.error(), fault) << data;
    }
}

}  // namespace
}  // namespace orvo::net
