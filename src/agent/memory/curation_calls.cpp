#include "agent/memory/curation_calls.h"

#include <mutex>

#include "agent/memory/fact_extraction.h"
#include "agent/run_request.h"
#include "core/runtime.h"

namespace orvo::agent::memory {

namespace {

struct Published {
    std::mutex mu;
    std::shared_ptr<ProviderList> providers;
};

Published& published() {
    static Published p;
    return p;
}

}  // namespace

std::optional<BackgroundChoice> choose_background_model(const std::vector<ai::ProviderHandle>& providers,
                                                        const CatalogLoader& load) {
    const config::ModelsConfig catalog = load ? load() : config::load_models_config();
    if (auto aux = resolve_provider_model(catalog, providers)) return aux;
    for (const auto& p : providers) {
        if (p && p->id() != "ravik") return BackgroundChoice{p, std::string()};
    }
    if (!providers.empty() && providers.front()) return BackgroundChoice{providers.front(), std::string()};
    return std::nullopt;
}

void publish_provider_list(std::shared_ptr<ProviderList> providers) {
    std::lock_guard lk(published().mu);
    if (!published().providers) published().providers = std::move(providers);
}

std::shared_ptr<ProviderList> published_provider_list() {
    std::lock_guard lk(published().mu);
    return published().providers;
}

void reset_published_provider_list() {
    std::lock_guard lk(published().mu);
    published().providers.reset();
}

std::expected<std::string, std::string> stream_text_within(const ai::ProviderHandle& provider,
                                                           ai::ChatRequest request, std::chrono::milliseconds limit) {
    if (!provider) return std::unexpected(std::string("provider error: no provider"));
    core::CancellationToken limit_token;
    core::CancellationToken finished;
    request.cancel = limit_token;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The request ends at the limit, and with the reading below however
    // that ends.
    auto timer = core::spawn(
        [limit_token, finished, limit] {
            if (!finished.wait_for(limit)) limit_token.cancel();
        },
        "memory side call limit");
    struct EndCall {
        core::CancellationToken& finished;
        core::CancellationToken& request;
        ~EndCall() {
            finished.cancel();
            request.cancel();
        }
    } end_call{finished, limit_token};

    auto stream = provider->stream(request);
    if (!stream) return std::unexpected("provider error: " + stream.error().to_string());
    std::string answer;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        auto e = stream->recv_until(limit_token, left);
        if (!e) break;
        if (e->kind == ai::StreamEventKind::Text) answer += e->text;
    }
    return answer;
}

std::expected<std::string, std::string> ask_memory_curator_within(std::string prompt,
                                                                  const ai::ProviderHandle& provider,
                                                                  std::string model,
                                                                  std::chrono::milliseconds limit) {
    ai::ChatRequest request = extraction_request(std::move(prompt), std::move(model));
    request.system = std::string(k_memory_curator_system);
    return stream_text_within(provider, std::move(request), limit);
}

}  // namespace orvo::agent::memory
