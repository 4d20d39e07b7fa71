#pragma once
// One model call beside a run (a checkpoint, a title, a tool summary): the
// request's text deltas gathered until the end item, an error item or the
// end of the stream, within a time limit. At the limit the request is
// cancelled (the provider stops) and the call fails: whatever arrived is
// not used.
//
//   auto out = run_side_call(*provider, std::move(request), 60s);
//   if (!out) log(out.error().text); else use(out->text);
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.h"

namespace orvo::agent {

struct SideCallText {
    std::string text;                        // every text delta, as it came
    std::optional<std::string> error_event;  // the error item that ended the reading
};

struct SideCallFailure {
    bool timed_out = false;
    std::string text;  // the provider's error, or "no answer within {n} s"
};

std::expected<SideCallText, SideCallFailure> run_side_call(ai::Provider& provider, ai::ChatRequest request,
                                                           std::chrono::milliseconds limit);

// Where a side call goes. The `aux` route ("provider/model") when it names a
// configured provider; else the run's own provider (the id before "/" of
// `run_model`) with the run's model; else the first provider whose id is not
// "ravik" (the first of all when every one is), with no model. Side calls
// never go to another vendor than the run's unless the user routed them.
// `cheap` ("provider/model", the catalogue's cheap choice) replaces the
// model when it belongs to the provider chosen without `aux`.
struct SideRoute {
    ai::ProviderHandle provider;
    std::string model;  // empty: the provider's default
};
std::optional<SideRoute> choose_side_route(const std::vector<ai::ProviderHandle>& providers, std::string_view aux,
                                           std::string_view run_model, std::string_view cheap = {});

}  // namespace orvo::agent
