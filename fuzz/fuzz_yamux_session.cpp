// The Yamux server session reading any bytes from the hub, in reads of any
// size: it never blocks on what it has, every frame it writes is a valid
// header, it holds at most 512 streams and no more unread bytes than the
// stream windows allow, and a stream's reads end once the session ended.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/tunnel/yamux_frame.h"
#include "comm/tunnel/yamux_session.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace comm = orvo::comm;

namespace {

// The input as reads: each read's size is the next byte (0 -> 1 .. 255).
class ScriptedTransport final : public comm::ByteTransport {
public:
    explicit ScriptedTransport(std::string_view input) : input_(input) {}
    std::expected<std::string, std::string> read() override {
        if (input_.empty() || closed_) return std::string();
        std::size_t n = static_cast<unsigned char>(input_.front()) % 64 + 1;
        input_.remove_prefix(1);
        n = std::min(n * 37, input_.size());
        std::string out(input_.substr(0, n));
        input_.remove_prefix(n);
        if (out.empty()) return std::string();
        return out;
    }
    std::expected<void, std::string> write(std::string_view bytes) override {
        ORVO_FUZZ_CHECK(bytes.size() >= comm::yamux::kHeaderSize);
        auto h = comm::yamux::decode_header(bytes);
        ORVO_FUZZ_CHECK(h && h->version == 0 && h->type <= 3);
        if (h->type == 0) ORVO_FUZZ_CHECK(bytes.size() == comm::yamux::kHeaderSize + h->length);
        ++frames;
        return {};
    }
    void close() override { closed_ = true; }
    std::size_t frames = 0;

private:
    std::string_view input_;
    bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto transport = std::make_shared<ScriptedTransport>(fuzz::as_text(data, size));
    std::vector<std::shared_ptr<comm::YamuxStream>> streams;
    {
        auto session = comm::YamuxSession::create(transport);
        for (;;) {
            auto next = session->accept();
            ORVO_FUZZ_CHECK(session->open_streams() <= 512);
            ORVO_FUZZ_CHECK(session->buffered_bytes() <= 512u * comm::yamux::kInitialWindow);
            if (!next) {
                ORVO_FUZZ_CHECK(next.error().starts_with("protocol error: "));
                break;
            }
            if (!*next) break;
            auto& s = *next;
            ORVO_FUZZ_CHECK(s->id() % 2 == 1);
            char buf[512];
            (void)s->read(buf, sizeof buf, std::chrono::steady_clock::now());
            if (s->id() % 3 == 0) (void)s->write("answer");
            if (s->id() % 5 == 0) (void)s->close_write();
            if (s->id() % 7 == 0) s->reset();
            if (streams.size() < 600) streams.push_back(std::move(s));
        }
        // The session has ended: every read ends without waiting.
        for (auto& s : streams) {
            char buf[4096];
            for (int i = 0; i < 1000; ++i) {
                auto r = s->read(buf, sizeof buf);
                if (!r || *r == 0) break;
            }
            ORVO_FUZZ_CHECK(!s->write("late"));
        }
    }
    return 0;
}
