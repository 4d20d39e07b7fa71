#pragma once
// Ids for the tool calls of vendors that send none (Gemini, Ollama).
//
// The calls of one answer are numbered from 1 behind the provider's prefix,
// and every answer draws a random suffix of its own, so an id is never
// shared by two answers, two concurrent runs or two runs of the process:
// a tool result or an approval can only ever match the call it was made for.
#include <cstdint>
#include <string>

namespace orvo::ai {

class CallIdSequence {
public:
    // "gemini-call-", "ollama-call-", ...
    explicit CallIdSequence(std::string prefix);

    // "<prefix><n>-<suffix>", with n = 1 for the first call of the answer.
    std::string next();

    const std::string& suffix() const { return suffix_; }

private:
    std::string prefix_;
    std::string suffix_;  // 12 lower-case hexadecimal digits
    std::uint32_t count_ = 0;
};

}  // namespace orvo::ai
