#include "agent/side_call.h"

#include "core/cancellation.h"
#include "core/runtime.h"

namespace orvo::agent {

std::expected<SideCallText, SideCallFailure> run_side_call(ai::Provider& provider, ai::ChatRequest request,
                                                           std::chrono::milliseconds limit) {
    core::CancellationToken cancel =
        request.cancel ? request.cancel->child() : core::CancellationToken::none();
    request.cancel = cancel;
    // The watchdog also covers a provider that blocks before its stream
    // exists (a peer that never sends its headers).
    core::CancellationToken finished;
    core::spawn(
        [cancel, finished, limit] {
            if (!finished.wait_for(limit)) cancel.cancel();
        },
        "side call limit");
    const core::CancelOnDrop finish(finished);
    const auto timed_out = [&] {
        const auto ms = limit.count();
        std::string within = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
        return std::unexpected(SideCallFailure{true, "no answer within " + within});
    };

    auto stream = provider.stream(request);
    if (cancel.is_cancelled()) return timed_out();
    if (!stream) return std::unexpected(SideCallFailure{false, stream.error().to_string()});
    SideCallText out;
    while (true) {
        auto event = stream->recv_until(cancel);
        if (!event) {
            if (event.error() == core::RecvError::Closed && !cancel.is_cancelled()) break;
            return timed_out();
        }
        if (event->kind == ai::StreamEventKind::Done) break;
        if (event->kind == ai::StreamEventKind::Error) {
            out.error_event = event->error.value_or(event->text);
            break;
        }
        if (event->kind == ai::StreamEventKind::Text) out.text += event->text;
    }
    return out;
}

}  // namespace orvo::agent
