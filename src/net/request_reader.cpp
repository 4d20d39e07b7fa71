/*
 * Feeds arriving bytes to a Beast parser and copies the finished request into plain strings.
 * feed() gathers bytes in pending_, drops what the parser has used and keeps the remainder for the
 * next call. When the message is complete, finish() fills message_ and rest_ and the status leaves
 * NeedMore for good; a fault ends the reading in the same way, with Failed.
 */
#include "net/request_reader.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace orvo::net {

namespace http = boost::beast::http;

struct RequestReader::Parser {
    http::request_parser<http::string_body> p;
};

RequestReader::RequestReader(std::size_t head_limit, std::size_t body_limit)
    : parser_(std::make_unique<Parser>()), head_limit_(head_limit) {
    parser_->p.header_limit(static_cast<std::uint32_t>(head_limit));
    parser_->p.body_limit(body_limit);
    // Without this, put() would stop after the head and need another call for the body.
    parser_->p.eager(true);
}

RequestReader::~RequestReader() = default;

bool RequestReader::head_done() const { return parser_->p.is_header_done(); }

RequestReader::Status RequestReader::feed(std::string_view bytes) {
    if (status_ == Status::Done) rest_.append(bytes);
    if (status_ != Status::NeedMore) return status_;
    pending_.append(bytes);
    while (status_ == Status::NeedMore && !pending_.empty()) {
        boost::beast::error_code ec;
        auto used = parser_->p.put(boost::asio::buffer(pending_.data(), pending_.size()), ec);
        pending_.erase(0, used);
        if (ec == http::error::need_more) {
            // Beast takes a head only whole: keep it from growing unbounded.
            if (!parser_->p.is_header_done() && pending_.size() > head_limit_) {
                fault_ = RequestReadFault::HeadTooLarge;
                status_ = Status::Failed;
            }
            break;
        }
        if (ec) {
            fault_ = ec == http::error::header_limit ? RequestReadFault::HeadTooLarge
                     : ec == http::error::body_limit ? RequestReadFault::BodyTooLarge
                                                     : RequestReadFault::Malformed;
            status_ = Status::Failed;
            break;
        }
        if (parser_->p.is_done()) finish();
        // A turn that used nothing would repeat with the same bytes, so the loop ends and waits
        // for the next feed().
        if (used == 0) break;
    }
    return status_;
}

void RequestReader::finish() {
    auto& msg = parser_->p.get();
    if (msg.version() != 11 && msg.version() != 10) {
        fault_ = RequestReadFault::Malformed;
        status_ = Status::Failed;
        return;
    }
    message_.method = std::string(msg.method_string());
    message_.target = std::string(msg.target());
    for (const auto& field : msg)
        message_.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    message_.body = std::move(msg.body());
    // feed() has erased the used bytes before calling finish(), so pending_ now holds just what
    // followed the request, such as the start of a next one.
    rest_ = std::move(pending_);
    pending_.clear();
    status_ = Status::Done;
}

}  // namespace orvo::net
