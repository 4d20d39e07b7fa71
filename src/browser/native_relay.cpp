#include "browser/native_relay.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/browser_names.h"
#include "browser/native_frame.h"
#include "core/fs.h"
#include "core/json_write.h"
#include "net/ws_client.h"

namespace orvo::browser {

namespace {

// Bytes of a header value that a request may not carry.
bool valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7F;
    });
}

void to_stderr(std::string_view line) {
    std::string text = "[orvo-relay] ";
    text += line;
    text += '\n';
    (void)core::write_all(STDERR_FILENO, text);
}

// What the two directions share: standard output (one whole frame per
// hold) and the news of which ended first.
struct Relay {
    int output_fd = 1;
    std::mutex out_mu;
    std::mutex end_mu;
    std::condition_variable ended_cv;
    const char* ended = nullptr;

    bool write_message(std::string_view message) {
        std::string frame = native_frame(message);
        std::lock_guard lock(out_mu);
        return !core::write_all(output_fd, frame);
    }
    void end(const char* line) {
        std::lock_guard lock(end_mu);
        if (!ended) ended = line;
        ended_cv.notify_all();
    }
};

void extension_to_server(const std::shared_ptr<Relay>& relay, const std::shared_ptr<net::WsClient>& ws, int input_fd,
                         const std::function<void(std::string_view)>& diagnose) {
    const ReadSome read = [input_fd](char* buffer, std::size_t size) -> long {
        for (;;) {
            ssize_t n = ::read(input_fd, buffer, size);
            if (n < 0 && errno == EINTR) continue;
            return static_cast<long>(n);
        }
    };
    for (;;) {
        auto message = read_native_frame(read);
        if (!message) {
            switch (message.error().kind) {
                case NativeReadEnd::Kind::header_cut: diagnose("stdin closed \u2014 extension disconnected"); break;
                case NativeReadEnd::Kind::body_cut: diagnose("stdin read error"); break;
                case NativeReadEnd::Kind::too_long:
                    diagnose("implausible message length " + std::to_string(message.error().length) +
                             " bytes \u2014 corrupted stream, exiting");
                    break;
            }
            return;
        }
        ExtensionStep step = extension_message_step(*message);
        if (step.diagnostic) diagnose(*step.diagnostic);
        if (step.answer) (void)relay->write_message(*step.answer);
        if (!step.to_server) continue;
        if (!ws->send_text(*step.to_server) && step.send_failure_ends) {
            diagnose("WS send failed \u2014 server disconnected");
            return;
        }
    }
}

void server_to_extension(const std::shared_ptr<Relay>& relay, const std::shared_ptr<net::WsClient>& ws,
                         const std::function<void(std::string_view)>& diagnose) {
    for (;;) {
        auto message = ws->read();
        if (!message) {
            // 1006: the connection went away without a close frame.
            if (message.error().kind == net::WsError::Kind::Closed && message.error().close_info.code != 1006)
                diagnose("WS closed by server");
            return;
        }
        if (message->binary) continue;
        ServerStep step = server_message_step(message->data);
        if (step.diagnostic) diagnose(*step.diagnostic);
        if (step.to_extension && !relay->write_message(*step.to_extension)) {
            diagnose("stdout write failed \u2014 extension disconnected");
            return;
        }
    }
}

}  // namespace

std::string relay_url(std::uint16_t port) { return "ws://127.0.0.1:" + std::to_string(port) + "/ws/extension"; }

std::chrono::milliseconds relay_retry_wait(int attempt) {
    long long wait = 500;
    for (int i = 1; i < attempt && wait < 5000; ++i) wait *= 2;
    return std::chrono::milliseconds(std::min(wait, 5000LL));
}

namespace {

using Diagnose = std::function<void(std::string_view)>;

Diagnose diagnose_of(const RelayOptions& options) { return options.diagnose ? options.diagnose : Diagnose(to_stderr); }

}  // namespace

std::expected<std::unique_ptr<net::WsClient>, std::string> connect_relay(const RelayOptions& options) {
    const Diagnose diagnose = diagnose_of(options);
    const std::string url = relay_url(options.port);
    net::WsClientOptions ws_options;
    ws_options.headers.set("X-Orvo-Extension-Secret", options.secret);
    // Pages and screenshots come back whole; the browser sends at most this.
    ws_options.max_message_bytes = std::size_t{kMaxNativeMessageBytes};
    for (int attempt = 1;; ++attempt) {
        auto ws = net::WsClient::connect(url, ws_options);
        if (ws) return std::move(*ws);
        if (attempt == kRelayConnectAttempts) {
            diagnose("giving up after " + std::to_string(kRelayConnectAttempts) + " attempts: " + ws.error().message);
            return std::unexpected(ws.error().message);
        }
        const auto wait = relay_retry_wait(attempt);
        diagnose("WS connect attempt " + std::to_string(attempt) + "/" + std::to_string(kRelayConnectAttempts) +
                 " failed (" + ws.error().message + "), retrying in " + std::to_string(wait.count()) + "ms");
        if (options.sleep) {
            options.sleep(wait);
        } else {
            std::this_thread::sleep_for(wait);
        }
    }
}

std::string name_calling_browser() {
    std::ifstream comm("/proc/" + std::to_string(::getppid()) + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name)) return "unknown";
    return browser_name_of(name);
}

std::expected<int, std::string> run_relay(RelayOptions options) {
    const Diagnose diagnose = diagnose_of(options);
    options.diagnose = diagnose;
    diagnose("starting native messaging bridge");
    if (!valid_header_value(options.secret)) return std::unexpected("relay secret is not a valid header value");
    auto connected = connect_relay(options);
    if (!connected) return 1;
    std::shared_ptr<net::WsClient> ws = std::move(*connected);
    diagnose("connected to server at " + relay_url(options.port));
    const std::string browser = name_calling_browser();
    diagnose("detected browser: " + browser);
    (void)ws->send_text(core::dump_json(nlohmann::json{{"type", "hello"}, {"browser", browser}, {"relay", true}}));

    auto relay = std::make_shared<Relay>();
    relay->output_fd = options.output_fd;
    // Each direction ends on its own; the first to end ends the relay, and
    // the other is left to the process exit (it may be blocked reading).
    std::thread([relay, ws, fd = options.input_fd, diagnose] {
        extension_to_server(relay, ws, fd, diagnose);
        relay->end("send task ended");
    }).detach();
    std::thread([relay, ws, diagnose] {
        server_to_extension(relay, ws, diagnose);
        relay->end("recv task ended");
    }).detach();
    std::unique_lock lock(relay->end_mu);
    relay->ended_cv.wait(lock, [&] { return relay->ended != nullptr; });
    diagnose(relay->ended);
    diagnose("shutting down");
    return 0;
}

}  // namespace orvo::browser
