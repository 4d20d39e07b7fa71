#pragma once
// Cutting the guest link's byte stream into lines, shared by the host's
// link and the guest daemon (which builds from the standard library alone).
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace orvo::vm {

// The largest line either side accepts (64 MiB), without its line feed.
inline constexpr std::size_t kMaxGuestLine = std::size_t{64} << 20;

// Cuts a byte stream into lines. A line longer than the limit is reported
// once as too long (with the bytes it reached) and skipped up to its line
// feed, so one bad message does not end the stream.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line = kMaxGuestLine) : max_(max_line) {}

    struct Line {
        std::string text;
        std::size_t oversize = 0;  // > 0: the line was dropped after this many bytes
    };

    // Feeds bytes; `emit` is called with each complete line, in order.
    template <typename F>
    void feed(std::string_view bytes, F&& emit) {
        while (!bytes.empty()) {
            const auto nl = bytes.find('\n');
            const auto chunk = bytes.substr(0, nl);
            if (skipping_ > 0) {
                skipping_ += chunk.size();
            } else if (buf_.size() + chunk.size() > max_) {
                skipping_ = buf_.size() + chunk.size();
                buf_.clear();
                buf_.shrink_to_fit();
            } else {
                buf_.append(chunk);
            }
            if (nl == std::string_view::npos) return;
            if (skipping_ > 0) {
                emit(Line{{}, skipping_});
                skipping_ = 0;
            } else {
                emit(Line{std::move(buf_), 0});
                buf_.clear();
            }
            bytes.remove_prefix(nl + 1);
        }
    }

private:
    std::size_t max_;
    std::string buf_;
    std::size_t skipping_ = 0;
};

}  // namespace orvo::vm
