#pragma once
// Waiting on several sources where none is preferred: each pass starts the
// search at the source after the one taken last, so a busy source cannot
// starve the others.
#include <array>
#include <cstddef>

#include "core/waitable.h"

namespace orvo::voice {

template <std::size_t N>
class FairWait {
public:
    explicit FairWait(std::array<const core::Waitable*, N> sources) : sources_(sources) {}

    // Blocks until a source is ready and gives its index.
    std::size_t next() {
        for (;;) {
            for (std::size_t k = 0; k < N; ++k) {
                const std::size_t i = (start_ + k) % N;
                if (sources_[i]->ready()) {
                    start_ = (i + 1) % N;
                    return i;
                }
            }
            if constexpr (N == 2) {
                core::wait_any({sources_[0], sources_[1]});
            } else if constexpr (N == 3) {
                core::wait_any({sources_[0], sources_[1], sources_[2]});
            } else {
                static_assert(N == 2 || N == 3, "two or three sources");
            }
        }
    }

private:
    std::array<const core::Waitable*, N> sources_;
    std::size_t start_ = 0;
};

}  // namespace orvo::voice
