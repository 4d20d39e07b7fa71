/*
 * Draws the random suffix once, at construction; next() raises the count before building each id.
 */
#include "ai/call_ids.h"

#include "core/random.h"

namespace orvo::ai {

CallIdSequence::CallIdSequence(std::string prefix) : prefix_(std::move(prefix)), suffix_(core::random_hex(12)) {}

std::string CallIdSequence::next() {
    ++count_;
    return prefix_ + std::to_string(count_) + "-" + suffix_;
}

}  // namespace orvo::ai
