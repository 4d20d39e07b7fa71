// Model services on this computer found over a real server: fake
// OpenAI-compatible services on loopback ports, asked for GET /v1/models
// with no key, and only the ones that list models offered.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handler_store_fixture.h"
#include "server/providers/local_services.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using orvo::test::FakeHttpServer;
using orvo::test::RecordedRequest;
using orvo::test::ScriptedResponse;

// Shared by the fakes that speak the model list; the ones that stand for other programs build
// their answers themselves.
ScriptedResponse models(const std::string& body, int status = 200) {
    return ScriptedResponse::text(status, body, "application/json");
}

class LocalServicesTest : public HandlerStoreTest {
protected:
    // The ports are handed over directly instead of through the environment, so a probe reaches
    // the test's own ports and not a real service on the machine. The handler must be registered
    // before serve().
    void serve_ports(std::vector<std::uint16_t> ports) {
        parts_.api.set("find_local_model_services", local_services_handler(std::move(ports)));
        serve();
    }
};

TEST_F(LocalServicesTest, OffersOnlyTheServicesThatListModels) {
    FakeHttpServer listing;
    listing.set_handler([](const RecordedRequest&) {
        return models(R"({"object":"list","data":[{"id":"qwen3-4b"},{"id":"llama-3.2-1b"}]})");
    });
    FakeHttpServer empty;
    empty.set_handler([](const RecordedRequest&) { return models(R"({"object":"list","data":[]})"); });
    FakeHttpServer other;  // some other program on a usual port
    other.set_handler([](const RecordedRequest&) { return ScriptedResponse::text(404, "not here"); });
    FakeHttpServer redirecting;  // sends the probe elsewhere: not followed
    // Holds a reference to listing, which is declared earlier and therefore outlives this server.
    redirecting.set_handler([&](const RecordedRequest&) {
        auto r = ScriptedResponse::text(302, "");
        // Points at a server that would answer properly, so following the redirect would show up
        // as a second request there.
        r.headers.set("Location", listing.url("/v1/models"));
        return r;
    });
    const orvo::test::ClosedPort closed;
    // The ports that fail come before the good one: a refused connection, a 404 or a redirect must
    // not end the search.
    serve_ports({closed.port(), other.port(), redirecting.port(), listing.port(), empty.port()});

    // The offered address stops at "/v1", without the "/models" the probe adds. The service with
    // an empty list is left out.
    const json expected = {{"services",
                            {{{"baseUrl", "http://127.0.0.1:" + std::to_string(listing.port()) + "/v1"},
                              {"models", {"qwen3-4b", "llama-3.2-1b"}}}}}};
    EXPECT_EQ(ok_json(get("/local-models/services")), expected);

    ASSERT_EQ(listing.requests().size(), 1u) << "the redirect was not followed";
    for (const FakeHttpServer* s : {&listing, &empty, &other, &redirecting}) {
        const auto asked = s->requests();
        ASSERT_EQ(asked.size(), 1u);
        const RecordedRequest& r = asked.front();
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, "/v1/models");
        EXPECT_FALSE(r.headers.get("authorization")) << "no key goes to a probed service";
    }
}

TEST_F(LocalServicesTest, NothingRunningAnswersAnEmptyList) {
    const orvo::test::ClosedPort closed;
    serve_ports({closed.port()});
    EXPECT_EQ(ok_json(get("/local-models/services")), json::parse(R"({"services":[]})"));
}

TEST(LocalServicePorts, FromTheEnvironment) {
    const std::vector<std::uint16_t> defaults(std::begin(kDefaultLocalModelPorts), std::end(kDefaultLocalModelPorts));
    // An entry counts when the whole of it is a number from 1 to 65535, so "12ab", "0" and "65536"
    // are dropped. Commas, spaces and tabs separate entries, and a repeated port keeps its first
    // place: "8080, 1234,8080" gives 8080 then 1234. If no entry is left, the defaults apply, as
    // they do for an unset or empty value.
    const std::pair<std::optional<std::string>, std::vector<std::uint16_t>> cases[] = {
        {std::nullopt, defaults},
        {"", defaults},
        {"41234", {41234}},
        {"8080, 1234,8080", {8080, 1234}},
        {"0,65536,abc,12ab,-1,65535", {65535}},
        {"nothing usable", defaults},
        {" 5000\t11434 ", {5000, 11434}},
    };
    for (const auto& [value, ports] : cases) {
        EXPECT_EQ(local_service_ports(value), ports) << value.value_or("(unset)");
    }
}

}  // namespace
}  // namespace orvo::server::test
