/*
 * Runs the relay as a child process and talks to it over its three standard streams. The
 * constructor points it at the given server's home and port, and leaves child_ empty when the
 * spawn fails. Output is gathered in out_text_ and err_text_, since a read need not end where a
 * frame or line does.
 */
#include "support/relay_process.h"

#include <unistd.h>

#include <cstring>

#include "core/env.h"
#include "support/eventually.h"

namespace orvo::test {

using namespace std::chrono_literals;

std::string native_length(std::uint32_t length) {
    std::string h(4, '\0');
    std::memcpy(h.data(), &length, 4);
    return h;
}

std::string native_message_frame(std::string_view message) {
    return native_length(static_cast<std::uint32_t>(message.size())) + std::string(message);
}

RelayProcess::RelayProcess(const OrvoProcess& server, std::string argument) {
    core::SpawnOptions opts;
    opts.program = core::env::get("ORVO_BINARY").value_or("orvo");
    opts.args = {std::move(argument)};
    // The base environment goes in first, so the server's home and port below replace any values
    // it has for them.
    for (const auto& [k, v] : core::build_child_env()) opts.env[k] = v;
    opts.env["ORVO_HOME"] = server.home().string();
    opts.env["ORVO_PORT"] = std::to_string(server.port());
    auto child = core::spawn_process(opts);
    if (!child) return;
    child_.emplace(std::move(*child));
    in_ = child_->take_stdin();
    out_ = child_->take_stdout();
    err_ = child_->take_stderr();
}

bool RelayProcess::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // A pipe may take only part of the bytes, so the rest is offered again until none is left.
        ssize_t n = ::write(in_.get(), bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RelayProcess::saw(const std::string& text) {
    return eventually([&] {
        core::read_some(err_.get(), err_text_, 10ms);
        // Searches all the text gathered so far, so a match split over two reads is found.
        return err_text_.find(text) != std::string::npos;
    });
}

std::optional<std::string> RelayProcess::next_message(std::chrono::milliseconds timeout) {
    // A frame is whole when its prefix and message are both there: for a length of 5, at 9 bytes.
    auto whole = [&] {
        if (out_text_.size() < 4) return false;
        std::uint32_t n = 0;
        std::memcpy(&n, out_text_.data(), 4);
        return out_text_.size() >= 4 + std::size_t{n};
    };
    bool ended = false;
    // Tests the buffer before reading, as an earlier read may already have brought this frame. A
    // read result of 0 ends the wait early.
    eventually([&] { return whole() || (ended = core::read_some(out_.get(), out_text_, 10ms) == 0); }, timeout);
    if (!whole()) return std::nullopt;
    std::uint32_t n = 0;
    std::memcpy(&n, out_text_.data(), 4);
    std::string message = out_text_.substr(4, n);
    // Removes just this frame; bytes of the following ones stay for the next call.
    out_text_.erase(0, 4 + std::size_t{n});
    return message;
}

std::optional<int> RelayProcess::exit_code() {
    if (!child_) return std::nullopt;
    auto status = child_->wait(60s);
    if (!status || !*status) return std::nullopt;
    return (*status)->exit_code;
}

}  // namespace orvo::test
