#pragma once
// Message ids of the frames this system sends: 16-byte ULIDs (48-bit Unix
// milliseconds, then 80 random bits, both big-endian). Within one
// millisecond the random part of the last id is counted up by one, so the
// ids of one generator increase while the clock does not go back.
#include <cstdint>
#include <functional>
#include <mutex>

#include "comm/gateway/gateway_frame.h"

namespace orvo::comm {

class UlidGenerator {
public:
    // The wall clock in Unix milliseconds, and the random source.
    using Clock = std::function<std::uint64_t()>;
    using Random = std::function<void(std::uint8_t* out, std::size_t n)>;

    UlidGenerator();
    UlidGenerator(Clock clock, Random random);

    FrameId next();

private:
    std::mutex mu_;
    Clock clock_;
    Random random_;
    FrameId last_{};
};

}  // namespace orvo::comm
