#pragma once
// Status lines such as "_Working on it..._" that an agent's reply may hold,
// and the lazy filter that leaves them out before a reply goes to a channel.
//
//   for (std::string_view line : without_working_lines(reply)) keep(line);
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace orvo::server {

// A line that, with white space (Unicode) trimmed from both ends, is at least
// 8 bytes long, begins with "_Working" and ends with "_". Case-sensitive.
bool is_working_status_line(std::string_view line);

// The lines of a text, split at "\n" (a "\r" right before it belongs to the
// line break), without the working-status lines; the others come out
// untrimmed, empty ones included, in order. An empty piece after a final
// "\n" is no line. The lines are views into the text, which must outlive
// the sequence.
class WorkingLineFilter {
public:
    explicit WorkingLineFilter(std::string_view text) : rest_(text), done_(text.empty()) {}

    // The next surviving line, or none at the end.
    std::optional<std::string_view> next();

    class iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::input_iterator_tag;

        iterator() = default;
        explicit iterator(WorkingLineFilter* filter) : filter_(filter) { ++*this; }
        std::string_view operator*() const { return *current_; }
        iterator& operator++() {
            current_ = filter_->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return !current_; }

    private:
        WorkingLineFilter* filter_ = nullptr;
        std::optional<std::string_view> current_;
    };

    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() const { return {}; }

private:
    std::string_view rest_;
    bool done_;
};

inline WorkingLineFilter without_working_lines(std::string_view text) { return WorkingLineFilter(text); }

}  // namespace orvo::server
