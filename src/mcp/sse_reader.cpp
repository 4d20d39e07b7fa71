/*
 * Builds server-sent events from single lines: line() collects fields until a blank line,
 * dispatch() hands the event to the handler and clears its type and data, and finish() flushes a
 * last one.
 */
#include "mcp/sse_reader.h"

namespace orvo::mcp {

bool SseEventReader::line(std::string_view l, const Handler& on_event) {
    if (overflowed_) return false;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.empty()) return dispatch(on_event);
    if (l.front() == ':') return true;
    std::string_view field = l, value;
    if (auto c = l.find(':'); c != std::string_view::npos) {
        field = l.substr(0, c);
        value = l.substr(c + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field == "data") {
        // The extra 1 stands for the joining newline and is charged to the first data line too. An
        // overflow is final: later calls return false.
        if (data_.size() + value.size() + 1 > max_) {
            overflowed_ = true;
            data_.clear();
            return false;
        }
        if (has_data_) data_.push_back('\n');
        data_.append(value);
        has_data_ = true;
    } else if (field == "event") {
        type_.assign(value);
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
    }
    return true;
}

bool SseEventReader::dispatch(const Handler& on_event) {
    if (!has_data_) {
        type_.clear();
        return true;
    }
    // The id is copied, not moved, so later events without an "id" line carry it as well.
    SseEvent ev{type_.empty() ? std::string("message") : std::move(type_), std::move(data_), last_id_};
    type_.clear();
    data_.clear();
    has_data_ = false;
    return on_event(ev);
}

bool SseEventReader::finish(const Handler& on_event) {
    if (overflowed_) return false;
    return dispatch(on_event);
}

}  // namespace orvo::mcp
