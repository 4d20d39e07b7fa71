/*
 * Builds ids from a clock reading and random bytes, and remembers the last id so that a second
 * call in the same millisecond increments it instead of drawing again. One mutex covers the whole
 * step.
 */
#include "comm/gateway/ulid.h"

#include <chrono>
#include <span>

#include "core/random.h"

namespace orvo::comm {

UlidGenerator::UlidGenerator()
    : UlidGenerator(
          [] {
              auto now = std::chrono::system_clock::now().time_since_epoch();
              auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
              return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
          },
          [](std::uint8_t* out, std::size_t n) { core::fill_random(std::span(out, n)); }) {}

UlidGenerator::UlidGenerator(Clock clock, Random random) : clock_(std::move(clock)), random_(std::move(random)) {}

FrameId UlidGenerator::next() {
    std::lock_guard lk(mu_);
    const std::uint64_t t = clock_();
    FrameId id{};
    // Most significant byte first: i = 0 takes bits 40 to 47, i = 5 the lowest eight.
    for (std::size_t i = 0; i < 6; ++i) id[i] = static_cast<std::uint8_t>((t >> (8 * (5 - i))) & 0xff);
    if (std::equal(id.begin(), id.begin() + 6, last_.begin())) {
        std::copy(last_.begin() + 6, last_.end(), id.begin() + 6);
        // One more, carried toward byte 6; an all-0xff part wraps (80 random
        // bits make that practically unreachable).
        for (std::size_t i = id.size(); i-- > 6;) {
            if (++id[i] != 0) break;
        }
    } else {
        random_(id.data() + 6, 10);
    }
    last_ = id;
    return id;
}

}  // namespace orvo::comm
