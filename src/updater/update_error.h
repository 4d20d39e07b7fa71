#pragma once
// The self-updater's error: an HTTP failure, a system failure, or a message
// of its own. `text()` is what the interface and the logs show.
#include <string>
#include <utility>

namespace orvo::updater {

struct UpdateError {
    // Verification: the download is not the release it claims to be (its
    // checksum or its signature); a message of its own like Message.
    // Unconfigured: no release server is set, a state and no fault; its
    // message stands alone as well.
    enum class Kind { Http, Io, Message, Verification, Unconfigured };
    Kind kind = Kind::Message;
    std::string detail;

    static UpdateError http(std::string d) { return {Kind::Http, std::move(d)}; }
    static UpdateError io(std::string d) { return {Kind::Io, std::move(d)}; }
    static UpdateError message(std::string d) { return {Kind::Message, std::move(d)}; }
    static UpdateError verification(std::string d) { return {Kind::Verification, std::move(d)}; }
    static UpdateError unconfigured(std::string d) { return {Kind::Unconfigured, std::move(d)}; }

    bool is(Kind k) const { return kind == k; }

    // "HTTP error: {}", "IO error: {}" or the message itself.
    std::string text() const {
        switch (kind) {
            case Kind::Http: return "HTTP error: " + detail;
            case Kind::Io: return "IO error: " + detail;
            case Kind::Message:
            case Kind::Verification:
            case Kind::Unconfigured:
                break;
        }
        return detail;
    }
};

}  // namespace orvo::updater
