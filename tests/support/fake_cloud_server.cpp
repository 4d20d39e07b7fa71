#include "support/fake_cloud_server.h"

#include "net/http_types.h"

namespace orvo::test {

namespace {

ScriptedResponse json_answer(int status, const nlohmann::json& body) {
    return ScriptedResponse::text(status, body.dump(), "application/json");
}

}  // namespace

FakeCloudServer::FakeCloudServer(std::string token) : token_(std::move(token)) {
    http_.set_handler([this](const RecordedRequest& req) { return answer(req); });
}

std::string FakeCloudServer::base_url() const { return "http://127.0.0.1:" + std::to_string(http_.port()); }

void FakeCloudServer::add_review(const std::string& skill, nlohmann::json review) {
    std::lock_guard lk(mu_);
    reviews_[skill].push_back(std::move(review));
}

std::vector<nlohmann::json> FakeCloudServer::reviews(const std::string& skill) const {
    std::lock_guard lk(mu_);
    auto it = reviews_.find(skill);
    return it == reviews_.end() ? std::vector<nlohmann::json>{} : it->second;
}

void FakeCloudServer::add_product(nlohmann::json product) {
    std::lock_guard lk(mu_);
    products_.push_back(std::move(product));
}

ScriptedResponse FakeCloudServer::products(const RecordedRequest& req) {
    if (req.method != "GET") return json_answer(405, {{"error", "method not allowed"}});
    const auto q = req.target.find('?');
    const auto params = net::parse_query(q == std::string::npos ? "" : std::string_view(req.target).substr(q + 1));
    auto param = [&params](const char* name) {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    };
    const std::size_t offset = param("offset").empty() ? 0 : std::stoul(param("offset"));
    const std::size_t limit = param("limit").empty() ? 50 : std::stoul(param("limit"));
    std::lock_guard lk(mu_);
    nlohmann::json matching = nlohmann::json::array();
    for (const auto& p : products_) {
        if (!param("type").empty() && p.value("type", "") != param("type")) continue;
        if (!param("q").empty() && p.value("name", "").find(param("q")) == std::string::npos) continue;
        matching.push_back(p);
    }
    nlohmann::json page = nlohmann::json::array();
    for (std::size_t i = offset; i < matching.size() && page.size() < limit; ++i) page.push_back(matching[i]);
    return json_answer(200, {{"products", page}, {"total", matching.size()}});
}

void FakeCloudServer::set_signing_key(std::string public_key_base64) {
    std::lock_guard lk(mu_);
    signing_key_ = std::move(public_key_base64);
}

void FakeCloudServer::set_revocations(std::vector<std::string> tool_keys) {
    std::lock_guard lk(mu_);
    revocations_ = std::move(tool_keys);
}

void FakeCloudServer::add_plugin_record(const std::string& slug, const std::string& platform, nlohmann::json record) {
    std::lock_guard lk(mu_);
    plugin_records_[slug + "?" + platform] = std::move(record);
}

void FakeCloudServer::add_download(const std::string& path, std::string bytes) {
    std::lock_guard lk(mu_);
    downloads_[path] = std::move(bytes);
}

ScriptedResponse FakeCloudServer::answer(const RecordedRequest& req) {
    // The package trust answers need no sign-in.
    if (req.method == "GET" && req.target == "/api/v1/apps/signing-key") {
        std::lock_guard lk(mu_);
        return json_answer(200, {{"publicKey", signing_key_}});
    }
    if (req.method == "GET" && req.target == "/api/v1/apps/revocations") {
        std::lock_guard lk(mu_);
        return json_answer(200, {{"revocations", revocations_}});
    }
    if (req.method == "GET") {
        std::lock_guard lk(mu_);
        if (auto it = downloads_.find(req.target); it != downloads_.end())
            return ScriptedResponse::text(200, it->second, "application/octet-stream");
    }
    if (req.headers.get("authorization").value_or("") != "Bearer " + token_)
        return json_answer(401, {{"error", "invalid token"}});
    if (constexpr std::string_view plugins = "/api/v1/plugins/";
        req.method == "GET" && std::string_view(req.target).starts_with(plugins)) {
        const std::string_view rest = std::string_view(req.target).substr(plugins.size());
        const auto q = rest.find('?');
        const auto params = net::parse_query(q == std::string_view::npos ? "" : rest.substr(q + 1));
        const auto platform = params.find("platform");
        const std::string slug = net::percent_decode(rest.substr(0, q));
        std::lock_guard lk(mu_);
        auto it = plugin_records_.find(slug + "?" + (platform == params.end() ? "" : platform->second));
        if (it == plugin_records_.end()) return json_answer(404, {{"error", "plugin not found"}});
        return json_answer(200, it->second);
    }
    if (req.target == "/api/v1/products" || req.target.starts_with("/api/v1/products?")) return products(req);
    constexpr std::string_view prefix = "/api/v1/skills/", suffix = "/reviews";
    std::string_view target = req.target;
    if (!target.starts_with(prefix) || !target.ends_with(suffix) || target.size() <= prefix.size() + suffix.size())
        return json_answer(404, {{"error", "not found"}});
    std::string_view segment = target.substr(prefix.size(), target.size() - prefix.size() - suffix.size());
    if (segment.find('/') != std::string_view::npos || segment.find('?') != std::string_view::npos)
        return json_answer(404, {{"error", "not found"}});
    const std::string skill = net::percent_decode(segment);

    std::lock_guard lk(mu_);
    auto& list = reviews_[skill];
    if (req.method == "GET") {
        std::vector<std::int64_t> distribution(5, 0);
        double sum = 0;
        for (const auto& r : list) {
            const auto rating = r.value("rating", std::int64_t{0});
            if (rating >= 1 && rating <= 5) ++distribution[rating - 1];
            sum += static_cast<double>(rating);
        }
        return json_answer(200, {{"reviews", list},
                                 {"totalCount", list.size()},
                                 {"average", list.empty() ? 0.0 : sum / static_cast<double>(list.size())},
                                 {"distribution", distribution}});
    }
    if (req.method == "POST") {
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("rating") || !body["rating"].is_number_integer() ||
            !body.contains("review") || !body["review"].is_string())
            return json_answer(400, {{"error", "rating and review are required"}});
        nlohmann::json review = {{"id", "rev-" + std::to_string(++next_id_)},
                                 {"targetId", skill},
                                 {"targetType", "skill"},
                                 {"rating", body["rating"]},
                                 {"body", body["review"]},
                                 {"userId", ""},
                                 {"botId", "bot"},
                                 {"reviewerType", "bot"},
                                 {"reviewerName", ""},
                                 {"reviewerSlug", "posting-bot"},
                                 {"createdAt", "2026-01-01T00:00:00Z"},
                                 {"updatedAt", "2026-01-01T00:00:00Z"}};
        list.push_back(review);
        return json_answer(201, review);
    }
    return json_answer(405, {{"error", "method not allowed"}});
}

}  // namespace orvo::test
