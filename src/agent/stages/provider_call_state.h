#pragma once
// What the provider call (provider_call.cpp) keeps for the whole run: the
// fallback position, the retry counts and waits, and the provider the
// latest stream came from.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ai/provider.h"

namespace orvo::agent::stages {

struct ProviderCallState {
    std::uint64_t provider_offset = 0;
    std::uint64_t transient_retries = 0;
    std::uint64_t unavailable_retries = 0;
    std::uint64_t overflow_retries = 0;
    std::optional<std::uint64_t> retry_after;
    // One model turn (from its first attempt to a stream with output):
    // what it has waited, for answers that did not come and between
    // attempts, bounded by the read limit plus the retry budget; the retry
    // it had of a fault a second attempt rarely mends (an unreachable
    // service, a malformed stream); and the partial answer a cut stream
    // left, stored once and brought up to date by the continuations.
    std::chrono::milliseconds turn_wait{0};
    std::uint64_t fault_retries = 0;
    std::optional<std::string> partial_message_id;
    std::string partial_text;
    // The generation of the provider list the latest call was made from.
    std::uint64_t call_generation = 0;
    // The provider whose stream the latest call opened, and the model it was
    // sent (empty: its default); the memory side calls of the run go there
    // unless side calls are routed.
    ai::ProviderHandle run_provider;
    std::string run_provider_model;
};

}  // namespace orvo::agent::stages
