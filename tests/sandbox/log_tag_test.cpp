/*
 * Checks the tag that marks a sandboxed command in logs: the command's start in base64 between
 * fixed markers, then a random suffix shared by the whole process.
 */
#include "sandbox/log_tag.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

namespace sandbox = orvo::sandbox;

namespace {

TEST(SandboxLogTag, SuffixShape) {
    const std::regex shape("^_[0-9a-z]{9}_SBX$");
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::regex_match(sandbox::make_session_suffix(), shape));
    EXPECT_NE(sandbox::make_session_suffix(), sandbox::make_session_suffix());
}

TEST(SandboxLogTag, OneSuffixForTheProcess) {
    std::string other;
    // The thread is joined before its result is read, and a suffix kept per thread would differ
    // here.
    std::thread([&] { other = sandbox::session_log_suffix(); }).join();
    EXPECT_EQ(other, sandbox::session_log_suffix());
    EXPECT_EQ(sandbox::make_log_tag("ls"), "CMD64_bHM=_END_" + sandbox::session_log_suffix());
}

TEST(SandboxLogTag, EncodesTheFirstHundredBytesOnACharacterBoundary) {
    const std::string ascii(150, 'a');
    EXPECT_EQ(sandbox::encode_command(ascii), sandbox::encode_command(ascii.substr(0, 100)));
    // Base64 turns every started group of 3 bytes into 4 characters: 100 bytes make 34 groups,
    // hence 136.
    EXPECT_EQ(sandbox::encode_command(ascii).size(), 136u);

    // Byte 100 falls inside "é" (bytes 99 and 100): the cut is before it.
    const std::string split = std::string(99, 'a') + "\xc3\xa9" + "tail";
    // The cut leaves 99 bytes, not 100, since half a character would make the text invalid UTF-8
    // and decoding would refuse it.
    EXPECT_EQ(sandbox::encode_command(split), sandbox::encode_command(std::string(99, 'a')));
    EXPECT_EQ(sandbox::decode_command(sandbox::encode_command(split)), std::string(99, 'a'));
}

TEST(SandboxLogTag, DecodesOnlyBase64OfUtf8) {
    EXPECT_EQ(sandbox::decode_command(sandbox::encode_command("echo hi")), "echo hi");
    EXPECT_FALSE(sandbox::decode_command("not base64!"));
    EXPECT_FALSE(sandbox::decode_command("/w=="));  // 0xff is not UTF-8
}

}  // namespace
