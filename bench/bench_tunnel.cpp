// The reverse tunnel's Yamux session over a socket pair, a hand-written
// client at the other end:
// - one stream, the client sending and the session's stream reading (the
//   hub's request bodies), and the stream writing and the client reading
//   (the answers); target: at least 50 MB/s each way;
// - 512 streams opened and left idle, each with its task waiting for a
//   request head as the tunnel's are; target: under 64 MiB resident for
//   the lot (the counter "resident_MiB" is the growth).
//   build/bench/bench_tunnel --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "comm/tunnel/tunnel_stream.h"
#include "comm/tunnel/yamux_frame.h"
#include "comm/tunnel/yamux_session.h"

namespace {

namespace comm = orvo::comm;
namespace yx = orvo::comm::yamux;

// Connects a Yamux session to a hand-driven peer in the same process, then measures throughput
// each way and the memory that idle streams hold. FdTransport gives the session one end of a
// socket pair. Client keeps the other, where a reader thread parses frames, raises the send
// windows and returns credit for data received. Session ties the two together and collects
// accepted streams in order, so a benchmark first opens an id on the client and then fetches the
// stream by its position.
class FdTransport final : public comm::ByteTransport {
public:
    explicit FdTransport(int fd) : fd_(fd) {}
    ~FdTransport() override { ::close(fd_); }
    std::expected<std::string, std::string> read() override {
        std::string buf(64 * 1024, '\0');
        auto n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
        // When the peer has closed, recv gives 0 and the result is an empty string, which callers
        // can tell apart from an error.
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }
    std::expected<void, std::string> write(std::string_view b) override {
        while (!b.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE that would end the process.
            auto n = ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL);
            if (n <= 0) return std::unexpected(std::string("write"));
            b.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }
    // Shutting down wakes a thread blocked in recv but keeps the descriptor number reserved until
    // the destructor closes it.
    void close() override { ::shutdown(fd_, SHUT_RDWR); }

private:
    int fd_;
};

// The hub's end: raw frames, one reader thread crediting the send window
// and collecting stream data.
class Client {
public:
    Client() {
        int sv[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        fd_ = sv[0];
        transport = std::make_shared<FdTransport>(sv[1]);
        reader_ = std::thread([this] { read_loop(); });
    }
    ~Client() {
        ::shutdown(fd_, SHUT_RDWR);
        // The shutdown above ends the reader's recv, so the join returns; the descriptor is closed
        // only once no thread uses it.
        reader_.join();
        ::close(fd_);
    }
    std::shared_ptr<FdTransport> transport;

    void send(std::string_view b) {
        // A writer thread and the reader's credits both send here; holding the lock for the whole
        // buffer keeps their frames from mixing on the wire.
        std::lock_guard lk(write_mu_);
        while (!b.empty()) {
            auto n = ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            b.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void open(std::uint32_t id) {
        {
            std::lock_guard lk(mu_);
            // Set before the opening frame goes out, because a window update in reply adds to this
            // entry and a later assignment would wipe that credit.
            window_[id] = yx::kInitialWindow;
        }
        send(yx::encode_frame(yx::FrameType::WindowUpdate, yx::kSyn, id, 0));
    }
    // Sends `total` bytes on `id` within the session's windows.
    void write(std::uint32_t id, std::size_t total) {
        const std::string chunk(16 * 1024, 'x');
        while (total > 0) {
            std::uint32_t k;
            {
                std::unique_lock lk(mu_);
                cv_.wait(lk, [&] { return window_[id] > 0 || ended_; });
                if (ended_) return;
                // The smallest of what is left, one chunk and the window: with 10 KiB of window
                // and 1 MiB to go, k is 10 KiB and the next round waits for credit.
                k = static_cast<std::uint32_t>(std::min<std::size_t>({total, chunk.size(), window_[id]}));
                window_[id] -= k;
            }
            // Sent with mu_ released. A send blocked on a full socket would otherwise keep the
            // reader from taking in the credit and data that let both ends move on.
            send(yx::encode_frame(yx::FrameType::Data, 0, id, k, std::string_view(chunk).substr(0, k)));
            total -= k;
        }
    }
    // Waits until `n` bytes arrived on `id` (crediting them back as they come).
    void wait_received(std::uint32_t id, std::size_t n) {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return received_[id] >= n || ended_; });
        // Counting starts again for the next call, so a caller should have exactly n bytes under
        // way, as the benchmark does.
        received_[id] = 0;
    }

private:
    void read_loop() {
        std::string buf;
        char tmp[65536];
        std::map<std::uint32_t, std::uint32_t> unacked;
        for (;;) {
            auto n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0) break;
            buf.append(tmp, static_cast<std::size_t>(n));
            std::size_t pos = 0;
            std::string credits;
            for (;;) {
                auto h = yx::decode_header(std::string_view(buf).substr(pos));
                if (!h) break;
                // Only data frames (type 0) have a body; in a window update the length field is
                // the credit itself, with no bytes to skip.
                std::size_t len = h->type == 0 ? h->length : 0;
                // An incomplete frame stays in buf, and the next recv appends the rest to it.
                if (buf.size() - pos < yx::kHeaderSize + len) break;
                pos += yx::kHeaderSize + len;
                std::lock_guard lk(mu_);
                if (h->type == 1) window_[h->stream_id] += h->length;
                if (h->type == 0) {
                    received_[h->stream_id] += len;
                    // Credit goes back once half a window has arrived, which saves a frame per
                    // read while the sender still has the other half to use.
                    if ((unacked[h->stream_id] += len) >= yx::kInitialWindow / 2) {
                        credits += yx::encode_frame(yx::FrameType::WindowUpdate, 0, h->stream_id, unacked[h->stream_id]);
                        unacked[h->stream_id] = 0;
                    }
                }
                cv_.notify_all();
            }
            buf.erase(0, pos);
            // Written after the parsing loop, when mu_ is free again, with the credits of all
            // streams joined in one send.
            if (!credits.empty()) send(credits);
        }
        std::lock_guard lk(mu_);
        // Frees both waits when the connection ends; write then returns with part of its data
        // unsent.
        ended_ = true;
        cv_.notify_all();
    }
    int fd_ = -1;
    std::thread reader_;
    std::mutex write_mu_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::uint32_t, std::size_t> window_;
    std::map<std::uint32_t, std::size_t> received_;
    bool ended_ = false;
};

// Member order matters: session is created from client.transport, so client comes first and is
// destroyed last, after the session has been closed and the accept thread joined.
struct Session {
    Client client;
    std::shared_ptr<comm::YamuxSession> session = comm::YamuxSession::create(client.transport);
    std::thread accept_loop;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::shared_ptr<comm::YamuxStream>> streams;
    Session() {
        accept_loop = std::thread([this] {
            for (;;) {
                auto s = session->accept();
                if (!s || !*s) return;
                std::lock_guard lk(mu);
                streams.push_back(std::move(*s));
                cv.notify_all();
            }
        });
    }
    ~Session() {
        session->close();
        accept_loop.join();
    }
    std::shared_ptr<comm::YamuxStream> stream(std::size_t i) {
        std::unique_lock lk(mu);
        // Positions count from zero in order of acceptance. The wait has no time limit, so the
        // stream must have been opened beforehand.
        cv.wait(lk, [&] { return streams.size() > i; });
        return streams[i];
    }
};

constexpr std::size_t kBytes = 64u << 20;

void BM_OneStreamHubToBot(benchmark::State& state) {
    Session s;
    s.client.open(1);
    auto stream = s.stream(0);
    std::vector<char> buf(64 * 1024);
    for (auto _ : state) {
        // The writer needs its own thread: it blocks when the send window is used up, while this
        // thread has to keep reading.
        std::thread writer([&] { s.client.write(1, kBytes); });
        std::size_t got = 0;
        while (got < kBytes) {
            auto n = stream->read(buf.data(), buf.size());
            if (!n || *n == 0) break;
            got += *n;
        }
        writer.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_OneStreamHubToBot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneStreamBotToHub(benchmark::State& state) {
    Session s;
    s.client.open(1);
    auto stream = s.stream(0);
    const std::string block(kBytes, 'y');
    for (auto _ : state) {
        std::thread writer([&] { (void)stream->write(block); });
        s.client.wait_received(1, kBytes);
        writer.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_OneStreamBotToHub)->Unit(benchmark::kMillisecond)->UseRealTime();

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    // The second field of statm counts resident pages: 2560 pages of 4096 bytes make 10 MiB. An
    // unreadable file gives 0.
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

class NeverServer final : public comm::TunnelServer {
public:
    bool admits(std::string_view, std::string_view, bool) const override { return false; }
    std::expected<void, std::string> adopt(int) override { return std::unexpected(std::string("no")); }
};

void BM_IdleStreams512(benchmark::State& state) {
    for (auto _ : state) {
        double before = resident_mib();
        double grown = 0;
        {
            Session s;
            NeverServer server;
            std::vector<std::thread> tasks;
            // Yamux gives the connecting side the odd stream ids, here 1 to 1023.
            for (std::uint32_t i = 0; i < 512; ++i) s.client.open(2 * i + 1);
            for (std::size_t i = 0; i < 512; ++i) {
                // The stream is fetched on this thread and captured by value, so each task owns
                // its own; the long head time-out keeps them all waiting during the measurement.
                tasks.emplace_back([&, stream = s.stream(i)] {
                    (void)comm::serve_tunnel_stream(stream, server, {.head_timeout = std::chrono::minutes(5)});
                });
            }
            // Every task is in its head read once the streams are all open.
            while (s.session->open_streams() < 512) std::this_thread::yield();
            // The count above shows that the streams are open, not that every thread has reached
            // its read; the pause gives them time to settle.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            grown = resident_mib() - before;
            // Closing comes before the joins so that the waiting tasks end now and not at their
            // five-minute time-out.
            s.session->close();
            for (auto& t : tasks) t.join();
        }
        state.counters["resident_MiB"] = grown;
    }
}
// A single iteration, since memory the allocator keeps from one pass would make the growth of the
// next look smaller.
BENCHMARK(BM_IdleStreams512)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
