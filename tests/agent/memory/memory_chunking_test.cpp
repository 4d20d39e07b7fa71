/*
 * Pins down how chunk_text cuts a text into pieces. Each test builds an input whose byte positions
 * can be worked out by hand, then compares the text of the pieces with their start and end offsets
 * into that input. Texts of up to 1920 bytes come back whole; longer ones go through windows of at
 * most 1600 bytes that end at a break where there is one. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/memory/chunking.h"
#include "core/utf8.h"

namespace orvo::agent::memory {
namespace {

// Sentences of 100 bytes each, the last byte the space after the full stop.
std::string sentences(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        std::string s = "Sentence " + std::to_string(i) + " ";
        // "Sentence 7 " takes 11 bytes, so 87 x's bring it to 98, and the stop and the space to
        // 100.
        s.append(98 - s.size(), 'x');
        s += ". ";
        out += s;
    }
    return out;
}

TEST(ChunkText, ShortTextsStayWholeAndUntrimmed) {
    struct Case {
        std::string text;
    };
    // 1920 bytes is the last size kept whole. An empty text still gives one piece.
    const Case cases[] = {{""}, {"  hello  "}, {std::string(1920, ' ')}, {" " + std::string(1918, 'a') + "\n"}};
    for (const auto& c : cases) {
        auto pieces = chunk_text(c.text);
        ASSERT_EQ(pieces.size(), 1u) << c.text.size();
        EXPECT_EQ(pieces[0], (TextChunk{c.text, 0, c.text.size()}));
    }
}

TEST(ChunkText, OneByteOverTheLimitIsWindowedAndTrimmed) {
    std::string text = " " + std::string(1919, 'a') + " ";  // 1921 bytes, no break
    auto pieces = chunk_text(text);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].start, 0u);
    EXPECT_EQ(pieces[0].end, 1600u);
    // The range keeps the leading space and the text drops it. The last window spans 321 bytes and
    // loses one in the same way.
    EXPECT_EQ(pieces[0].text, std::string(1599, 'a'));
    EXPECT_EQ(pieces[1].start, 1600u);
    EXPECT_EQ(pieces[1].end, 1921u);
    EXPECT_EQ(pieces[1].text, std::string(320, 'a'));
}

TEST(ChunkText, OnlyWhiteSpaceGivesNoPiece) { EXPECT_TRUE(chunk_text(std::string(2000, ' ')).empty()); }

TEST(ChunkText, SentencePiecesEndWithAFullStopAndOverlap) {
    const std::string text = sentences(40);  // 4000 bytes
    auto pieces = chunk_text(text);
    ASSERT_GE(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].start, 0u);
    EXPECT_EQ(pieces[0].end, 1599u);  // right after the 16th full stop
    for (const auto& p : pieces) EXPECT_EQ(p.text.back(), '.') << p.text;
    // The next window starts at the earliest sentence end in the last 320
    // bytes of the previous one: sentences 13-15 stand in both pieces.
    EXPECT_EQ(pieces[1].start, 1299u);
    // 1599 - 320 = 1279, so the sentence end at 1199 is too early and 1299 is taken. Trimming
    // removes the space found there.
    EXPECT_EQ(pieces[1].text.rfind("Sentence 13 ", 0), 0u) << pieces[1].text.substr(0, 20);
    EXPECT_EQ(pieces.back().end, text.size());
}

TEST(ChunkText, ParagraphBreakIsACutAndTheNextPieceStartsAfterIt) {
    std::string text = std::string(1000, 'a') + "\n\n" + std::string(1500, 'b');
    auto pieces = chunk_text(text);
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].end, 1002u);
    EXPECT_EQ(pieces[0].text, std::string(1000, 'a'));
    EXPECT_EQ(pieces[1].start, 1002u);
    EXPECT_EQ(pieces[1].text.front(), 'b');
}

TEST(ChunkText, MarksNotFollowedBySpaceGiveNoBreak) {
    // "3.14" and the "?" of "?! " give no break; only the "!" does.
    std::string text = std::string(1000, 'a') + "3.14" + std::string(200, 'c') + "?! " + std::string(1000, 'd');
    auto pieces = chunk_text(text);
    ASSERT_GE(pieces.size(), 2u);
    // A break after "3." would have ended the piece at 1002, one after the "?" at 1205.
    EXPECT_EQ(pieces[0].end, 1000u + 4 + 200 + 2);
    EXPECT_EQ(pieces[0].text.substr(pieces[0].text.size() - 2), "?!");
}

TEST(ChunkText, NoBreakAtAllCutsWindowsOf1600WithoutOverlap) {
    std::string text(5000, 'z');
    auto pieces = chunk_text(text);
    // 1600 + 1600 + 1600 + 200.
    ASSERT_EQ(pieces.size(), 4u);
    std::size_t at = 0;
    for (const auto& p : pieces) {
        EXPECT_EQ(p.start, at);
        at = p.end;
    }
    EXPECT_EQ(pieces[0].end, 1600u);
    EXPECT_EQ(pieces.back().end, 5000u);
}

TEST(ChunkText, HardCutsFallOnCharacterBoundaries) {
    std::string text;
    for (int i = 0; i < 700; ++i) text += "\xE2\x82\xAC";  // 2100 bytes of the euro sign
    auto pieces = chunk_text(text);
    ASSERT_EQ(pieces.size(), 2u);
    // The sign takes 3 bytes and 1600 is no multiple of 3, so the cut moves back to 533 * 3.
    EXPECT_EQ(pieces[0].end, 1599u);
    EXPECT_EQ(pieces[1].start, 1599u);
    EXPECT_EQ(pieces[1].end, 2100u);
    for (const auto& p : pieces) EXPECT_TRUE(core::is_valid_utf8(p.text));
}

TEST(ChunkText, WhiteSpaceWindowsGiveNoPieceAndOffsetsStillReferToTheInput) {
    std::string text = std::string(100, 'a') + std::string(3300, ' ') + std::string(100, 'b');
    auto pieces = chunk_text(text);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].text, std::string(100, 'a'));
    EXPECT_EQ(pieces[1].text, std::string(100, 'b'));
    EXPECT_EQ(pieces[1].end, text.size());
    // The window from 1600 to 3200 is all spaces and is dropped without shifting the offsets after
    // it.
    EXPECT_EQ(pieces[1].start, 3200u);
    EXPECT_GT(pieces[1].end - pieces[1].start, pieces[1].text.size());
}

}  // namespace
}  // namespace orvo::agent::memory
