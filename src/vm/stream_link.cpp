#include <atomic>
#include <cerrno>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "core/log.h"
#include "vm/guest_link.h"
#include "vm/rpc_client.h"

namespace orvo::vm {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_vm::link");
    return l;
}

class StreamLink final : public GuestLink {
public:
    StreamLink(core::OwnedFd in, core::OwnedFd out, LinkEnds ends)
        : in_(std::move(in)), out_(std::move(out)), outbound_(std::move(ends.outbound)), client_(std::move(ends.client)),
          stop_(eventfd(0, EFD_CLOEXEC)) {
        reader_ = std::thread([this] { read_loop(); });
        writer_ = std::thread([this] { write_loop(); });
    }
    ~StreamLink() override {
        std::uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof one);
        outbound_.close();
        if (reader_.joinable()) reader_.join();
        if (writer_.joinable()) writer_.join();
        client_->drop_pending();
    }
    bool connected() const override { return connected_.load(); }

private:
    // Waits until `fd` is ready for `events` or the link stops.
    bool wait_for(int fd, short events) const {
        for (;;) {
            pollfd fds[2] = {{fd, events, 0}, {stop_.get(), POLLIN, 0}};
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (fds[1].revents) return false;
            return true;
        }
    }
    void disconnect() {
        if (!connected_.exchange(false)) return;
        outbound_.close();
        client_->drop_pending();
    }
    void read_loop() {
        LineSplitter splitter;
        std::string buf(64 * 1024, '\0');
        while (wait_for(in_.get(), POLLIN)) {
            ssize_t n = ::read(in_.get(), buf.data(), buf.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            splitter.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), [&](LineSplitter::Line line) {
                if (line.oversize > 0) {
                    log().warn("guest line dropped",
                               {{"error", VmError::too_large(line.oversize, kMaxGuestLine).display()}});
                    return;
                }
                if (line.text.empty()) return;
                auto msg = parse_guest_line(line.text);
                if (!msg) {
                    log().warn("guest line dropped", {{"error", msg.error().display()}});
                    if (auto id = reply_id_of(line.text))
                        client_->accept(GuestReply{*id, RpcReply{false, {}, msg.error().display()}});
                    return;
                }
                client_->accept(std::move(*msg));
            });
        }
        disconnect();
    }
    void write_loop() {
        // A daemon gone mid-write is an error of this write, not a signal.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        for (;;) {
            auto text = outbound_.recv();
            if (!text) break;
            text->push_back('\n');
            std::string_view rest = *text;
            while (!rest.empty()) {
                if (!wait_for(out_.get(), POLLOUT)) return;
                ssize_t n = ::write(out_.get(), rest.data(), rest.size());
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n <= 0) {
                    disconnect();
                    return;
                }
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
        }
    }

    core::OwnedFd in_, out_;
    core::Receiver<std::string> outbound_;
    std::shared_ptr<const RpcClient> client_;
    core::OwnedFd stop_;
    std::atomic<bool> connected_{true};
    std::thread reader_, writer_;
};

}  // namespace

std::unique_ptr<GuestLink> make_stream_link(core::OwnedFd in, core::OwnedFd out, LinkEnds ends) {
    return std::make_unique<StreamLink>(std::move(in), std::move(out), std::move(ends));
}

}  // namespace orvo::vm
