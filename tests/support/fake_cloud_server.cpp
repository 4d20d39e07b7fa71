/*
 * Plays a cloud service for tests on two local HTTP servers, one for the API and one for CDN
 * files. Each API request goes through answer(), which tries the one-shot scripted responses, then
 * the routes open without a token, then the bearer check, and last the stateful routes and the
 * fixed replies in canned(). Setters and server threads share state under mu_; the branches that
 * need the lock take it themselves, so helpers that lock are called while it is free. A request
 * that nothing fits ends as a 404 with "unscripted".
 */
#include "support/fake_cloud_server.h"

#include <mutex>
#include <regex>

#include "net/http_types.h"

namespace orvo::test {

namespace {

ScriptedResponse json_answer(int status, const nlohmann::json& body) {
    return ScriptedResponse::text(status, body.dump(), "application/json");
}

}  // namespace

// The handlers capture this and run on server threads, so the object must stay at its address
// while they can be called. The file server checks no token and looks up the path with its query
// cut: /f?x=1 finds the file added as /f.
FakeCloudServer::FakeCloudServer(std::string token) : token_(std::move(token)) {
    http_.set_handler([this](const RecordedRequest& req) { return answer(req); });
    cdn_.set_handler([this](const RecordedRequest& req) {
        std::lock_guard lk(mu_);
        auto it = cdn_files_.find(req.target.substr(0, req.target.find('?')));
        if (req.method != "GET" || it == cdn_files_.end()) return json_answer(404, {{"error", "unscripted"}});
        return ScriptedResponse::text(200, it->second, "application/octet-stream");
    });
}

// Queues an answer for one request. Entries with the same method and target are handed out in the
// order they were added, one each, and after that the built-in answers apply again.
void FakeCloudServer::script(std::string method, std::string target, ScriptedResponse r) {
    std::lock_guard lk(mu_);
    scripted_.push_back({std::move(method), std::move(target), std::move(r)});
}

void FakeCloudServer::set_bot_id(std::string bot_id) {
    std::lock_guard lk(mu_);
    bot_id_ = std::move(bot_id);
}

// The path must start with a slash and hold no query, as the lookup cuts the query off the request
// first. Adding a path again replaces its bytes.
void FakeCloudServer::add_cdn_file(const std::string& path, std::string bytes) {
    std::lock_guard lk(mu_);
    cdn_files_[path] = std::move(bytes);
}

// Finds the first queued entry that fits, removes it and returns its response, or nullopt. The
// search and the removal share one lock, so two requests at once cannot take the same entry.
std::optional<ScriptedResponse> FakeCloudServer::scripted(const RecordedRequest& req) {
    std::lock_guard lk(mu_);
    for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
        if (it->method != req.method) continue;
        const bool prefix = it->target.ends_with('*');
        const std::string_view want = prefix ? std::string_view(it->target).substr(0, it->target.size() - 1)
                                             : std::string_view(it->target);
        if (prefix ? !req.target.starts_with(want) : req.target != want) continue;
        // Moved out before erase() destroys the entry; want, a view into that entry, must not be
        // used after this.
        ScriptedResponse r = std::move(it->response);
        scripted_.erase(it);
        return r;
    }
    return std::nullopt;
}

// The canned answers of the REST calls, by method and the raw path (the
// query cut); a segment is [^/]+ as the client encodes it.
std::optional<ScriptedResponse> FakeCloudServer::canned(const RecordedRequest& req) {
    // The match results below keep iterators into path, so it has to live as long as they are
    // read.
    const std::string path = req.target.substr(0, req.target.find('?'));
    const std::string seg = "([^/]+)";
    // True when the method is equal and the pattern fits the whole path after /api/v1/, so
    // owners/me does not catch owners/me/invoices. With m given, m[1] is the first segment, still
    // percent-encoded: a%2Fb stays one segment and is decoded where it is used.
    auto is = [&](const char* method, const std::string& pattern, std::smatch* m = nullptr) {
        if (req.method != method) return false;
        std::smatch local;
        // One pattern compiled at a time: the server answers each connection
        // on a thread of its own, and the standard library's character
        // cache that compiling fills is not written under a lock.
        static std::mutex compiling;
        std::unique_lock lock(compiling);
        const std::regex compiled("/api/v1/" + pattern);
        lock.unlock();
        return std::regex_match(path, m ? *m : local, compiled);
    };
    std::smatch m;
    // The owner and billing calls of the account pages.
    if (is("GET", "owners/me"))
        return json_answer(200, {{"id", "owner-1"}, {"email", "user@example.com"}, {"displayName", "User One"}});
    if (is("GET", "owners/me/invoices"))
        return json_answer(200, nlohmann::json::parse(
                                    R"({"invoices":[{"id":"in1","status":"paid","amountCents":900,"currency":"usd","description":"Pro","createdAt":"2026-01-01T00:00:00Z","hostedUrl":"https://pay.example/in1","pdfUrl":null}]})"));
    if (is("GET", "owners/me/payment-methods"))
        return json_answer(200, nlohmann::json::parse(
                                    R"({"methods":[{"id":"pm1","type":"card","brand":"visa","lastFour":"4242","expMonth":4,"expYear":2030,"isDefault":true}]})"));
    if (is("GET", "owners/me/referral-code")) return json_answer(200, {{"code", "REF-1"}, {"uses", 2}});
    if (is("GET", "billing/subscription"))
        return json_answer(200, nlohmann::json::parse(
                                    R"({"plan":"pro","extra":1,"subscriptions":[{"id":"s1","stripeSubscriptionId":"sub_1","plan":"pro","status":"active"}]})"));
    if (is("GET", "billing/prices"))
        return json_answer(200, nlohmann::json::parse(
                                    R"({"prices":[{"id":"p1","stripePriceId":"price_1","nickname":"pro","displayName":"Pro","amountCents":900,"currency":"usd","interval":"month","displayOrder":1,"features":["a"],"secret":"x"}]})"));
    if (is("POST", "billing/checkout"))
        return json_answer(200, {{"checkoutUrl", "https://checkout.example/c1"}, {"clientSecret", "cs_1"},
                                 {"publishableKey", "pk_1"}, {"other", 1}});
    if (is("POST", "billing/subscribe")) return json_answer(200, {{"subscribed", true}});
    if (is("POST", "billing/portal")) {
        std::lock_guard lk(mu_);
        return json_answer(200, {{"portalUrl", portal_url_}});
    }
    if (is("POST", "billing/setup-intent"))
        return json_answer(200, {{"clientSecret", "seti_1"}, {"publishableKey", "pk_1"}, {"other", 1}});
    if (is("POST", "billing/cancel-subscription")) return json_answer(200, {{"cancelled", true}});
    if (is("POST", "codes/redeem"))
        return json_answer(200, nlohmann::json::parse(
                                    R"({"status":"ok","artifact":{"id":"S1","name":"Demo","slug":"demo","type":"skill","code":"SKIL-ABCD-EFGH"}})"));
    if (is("GET", "bots/" + seg + "/kinns"))
        return json_answer(200, nlohmann::json::parse(R"({"kinns":[{"kinnId":"k1","kinnName":"Personal","memberCount":1}]})"));
    // m[2] is the kinn, as the bot takes m[1]. The asked id is echoed decoded, so no kinn is
    // unknown here.
    if (is("GET", "bots/" + seg + "/kinns/" + seg, &m))
        return json_answer(200, {{"kinnId", net::percent_decode(m[2].str())}, {"kinnName", "Personal"}, {"memberCount", 1}});
    if (is("POST", "kinns/join"))
        return json_answer(200, {{"kinnId", "k1"}, {"membershipId", "m1"}, {"role", "member"}});
    if (is("POST", "kinns/" + seg + "/agents"))
        return json_answer(200, {{"id", "ka1"}, {"name", "N"}, {"slug", "S"}, {"conversationId", "cv1"}});
    if (is("DELETE", "kinns/" + seg + "/agents/" + seg)) return json_answer(200, nlohmann::json::object());
    if (is("GET", "kinns/" + seg + "/agents", &m)) {
        std::lock_guard lk(mu_);
        const std::string kinn = net::percent_decode(m[1].str());
        // Two agents in whichever kinn was asked for: ka1 carries the id from set_bot_id() and ka2
        // a fixed other one, so a caller that filters by bot has one to keep and one to drop.
        return json_answer(200, {{"agents",
                                  {{{"id", "ka1"}, {"slug", "writer"}, {"name", "Writer"}, {"kinnId", kinn}, {"botId", bot_id_}},
                                   {{"id", "ka2"}, {"slug", "other"}, {"name", "Other"}, {"kinnId", kinn}, {"botId", "bot-other"}}}}});
    }
    if (is("GET", "bots/" + seg + "/channels")) {
        std::lock_guard lk(mu_);
        nlohmann::json channels = nlohmann::json::array({{{"channelId", "c1"},
                                                          {"channelName", "General"},
                                                          {"kinnId", "k1"},
                                                          {"kinnName", "Personal"},
                                                          {"conversationId", "cv9"}}});
        for (const auto& c : created_channels_) channels.push_back(c);
        return json_answer(200, {{"channels", channels}});
    }
    if (is("POST", "kinns/" + seg + "/channels", &m)) {
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        std::lock_guard lk(mu_);
        // Ids go on from the fixed c1: the first created channel sees size 0 and becomes c2, the
        // next c3. A body that is not JSON or has no string name adds nothing, and the answer is
        // 201 all the same.
        if (body.is_object() && body.contains("name") && body["name"].is_string())
            created_channels_.push_back({{"channelId", "c" + std::to_string(created_channels_.size() + 2)},
                                         {"channelName", body["name"]},
                                         {"kinnId", net::percent_decode(m[1].str())},
                                         {"kinnName", "Personal"}});
        return json_answer(201, nlohmann::json::object());
    }
    if (is("GET", "bots/" + seg + "/channels/" + seg + "/members"))
        return json_answer(200, nlohmann::json::parse(
                                    R"({"members":[{"botId":"b2","botName":"Other","role":"member","isOnline":true}]})"));
    if (is("GET", "bots/" + seg + "/channels/" + seg + "/messages"))
        return json_answer(200, nlohmann::json::parse(
                                    R"({"messages":[{"msgId":"m1","senderId":"b2","payload":"{\"content\":{\"text\":\"hi\"},\"metadata\":{\"role\":\"agent\"}}","createdAt":"2025-01-01T00:00:00Z","seq":1}]})"));
    // A 204 has no body, so the response is built by hand and not through json_answer().
    if (is("PUT", "bots/" + seg)) {
        ScriptedResponse r;
        r.status = 204;
        return r;
    }
    if (is("PUT", "agents/" + seg + "/chats/sync")) {
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        nlohmann::json chats = nlohmann::json::array();
        // Entries without a chatId are left out, so the answer can be shorter than the request.
        // dump() keeps JSON quoting: the number 7 gives cv-7, the string a gives cv-"a" with its
        // quotes.
        if (body.is_object() && body.contains("chats") && body["chats"].is_array())
            for (const auto& c : body["chats"])
                if (c.is_object() && c.contains("chatId"))
                    chats.push_back({{"chatId", c["chatId"]}, {"conversationId", "cv-" + c["chatId"].dump()}, {"created", true}});
        return json_answer(200, {{"chats", chats}});
    }
    if (is("GET", "skills/" + seg, &m))
        return json_answer(200, {{"id", net::percent_decode(m[1].str())},
                                 {"slug", "demo"},
                                 {"version", "1.0.0"},
                                 {"name", "Demo"},
                                 {"code", "SKIL-ABCD-EFGH"}});
    if (is("GET", "agents/" + seg, &m))
        return json_answer(200, {{"id", "A1"},
                                 {"slug", net::percent_decode(m[1].str())},
                                 {"version", "1.0.0"},
                                 {"contentMd", "---\nname: My Agent\n---\n"},
                                 {"typeConfig", {{"workflows", nlohmann::json::object()}}}});
    if (is("GET", "collections/" + seg))
        return json_answer(200, nlohmann::json::parse(
                                    R"({"name":"Starter","items":[{"type":"skill","code":"SKIL-ABCD-EFGH","name":"Demo","slug":"demo"}]})"));
    if (is("GET", "apps/" + seg + "/download/" + seg))
        return ScriptedResponse::text(200, "archive-bytes", "application/octet-stream");
    if (is("POST", "files/upload"))
        return json_answer(200, {{"fileId", "f1"},
                                 {"filename", "a.txt"},
                                 {"mimeType", "text/plain"},
                                 {"size", 5},
                                 {"url", "https://files.invalid/f1"}});
    if (is("GET", "files/" + seg)) return ScriptedResponse::text(200, "file-bytes", "application/octet-stream");
    return std::nullopt;
}

std::string FakeCloudServer::base_url() const { return "http://127.0.0.1:" + std::to_string(http_.port()); }

// answer() reads the rating with value(), which throws when the review is not an object or its
// rating is text.
void FakeCloudServer::add_review(const std::string& skill, nlohmann::json review) {
    std::lock_guard lk(mu_);
    reviews_[skill].push_back(std::move(review));
}

// Returns a copy made under the lock, so a test can look at it while the server goes on. find()
// keeps a question about an unknown skill from adding an entry.
std::vector<nlohmann::json> FakeCloudServer::reviews(const std::string& skill) const {
    std::lock_guard lk(mu_);
    auto it = reviews_.find(skill);
    return it == reviews_.end() ? std::vector<nlohmann::json>{} : it->second;
}

void FakeCloudServer::add_product(nlohmann::json product) {
    std::lock_guard lk(mu_);
    products_.push_back(std::move(product));
}

// Filters by type and by a case-sensitive part of the name, then cuts out one page. total counts
// the matches before the cut: with 5 matches, offset=2 and limit=2 give the third and fourth, and
// total 5.
ScriptedResponse FakeCloudServer::products(const RecordedRequest& req) {
    if (req.method != "GET") return json_answer(405, {{"error", "method not allowed"}});
    const auto q = req.target.find('?');
    const auto params = net::parse_query(q == std::string::npos ? "" : std::string_view(req.target).substr(q + 1));
    auto param = [&params](const char* name) {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    };
    // These must be decimal numbers, as std::stoul throws on other text. Without them the page
    // starts at 0 and holds up to 50.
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

// The key joins slug and platform as the route does: slug demo and platform linux are stored as
// demo?linux and found by /api/v1/plugins/demo?platform=linux.
void FakeCloudServer::add_plugin_record(const std::string& slug, const std::string& platform, nlohmann::json record) {
    std::lock_guard lk(mu_);
    plugin_records_[slug + "?" + platform] = std::move(record);
}

// The path is compared with the whole raw target, query included, and the bytes are served without
// a token.
void FakeCloudServer::add_download(const std::string& path, std::string bytes) {
    std::lock_guard lk(mu_);
    downloads_[path] = std::move(bytes);
}

ScriptedResponse FakeCloudServer::answer(const RecordedRequest& req) {
    // A scripted entry wins over everything below, so a test can replace even the outcome of the
    // token check for one request.
    if (auto r = scripted(req)) return std::move(*r);
    // The connect redemption is how a bot gets its token.
    if (req.method == "POST" && req.target == "/api/v1/bots/connect/redeem")
        return json_answer(200, nlohmann::json::parse(
                                    R"({"id":"o1","name":"Bot","slug":"bot","purpose":"desktop","visibility":"private","connectionToken":"T","ownerEmail":"a@b.c","ownerDisplayName":"A"})"));
    // The package trust answers need no sign-in.
    if (req.method == "GET" && req.target == "/api/v1/apps/signing-key") {
        std::lock_guard lk(mu_);
        return json_answer(200, {{"publicKey", signing_key_}});
    }
    if (req.method == "GET" && req.target == "/api/v1/apps/revocations") {
        std::lock_guard lk(mu_);
        return json_answer(200, {{"revocations", revocations_}});
    }
    // Checked ahead of the token and of canned(), so a download added for the same target hides
    // the fixed archive bytes. An unknown target falls through.
    if (req.method == "GET") {
        std::lock_guard lk(mu_);
        if (auto it = downloads_.find(req.target); it != downloads_.end())
            return ScriptedResponse::text(200, it->second, "application/octet-stream");
    }
    // The OAuth sign-in: any code gives the expected token.
    if (req.method == "POST" && req.target == "/oauth/token")
        return json_answer(200, {{"access_token", token_}, {"refresh_token", "refresh-" + token_}});
    // From here on the exact token is needed. A missing header counts as empty text and gets 401
    // as well.
    if (req.headers.get("authorization").value_or("") != "Bearer " + token_)
        return json_answer(401, {{"error", "invalid token"}});
    if (req.method == "GET" && req.target == "/oauth/userinfo")
        return json_answer(200, {{"sub", "owner-1"}, {"email", "user@example.com"}, {"name", "User One"}});
    if (constexpr std::string_view plugins = "/api/v1/plugins/";
        req.method == "GET" && std::string_view(req.target).starts_with(plugins)) {
        const std::string_view rest = std::string_view(req.target).substr(plugins.size());
        const auto q = rest.find('?');
        const auto params = net::parse_query(q == std::string_view::npos ? "" : rest.substr(q + 1));
        const auto platform = params.find("platform");
        const std::string slug = net::percent_decode(rest.substr(0, q));
        std::lock_guard lk(mu_);
        // A request without platform looks up the slug plus a bare ?, which finds a record added
        // with an empty platform.
        auto it = plugin_records_.find(slug + "?" + (platform == params.end() ? "" : platform->second));
        if (it == plugin_records_.end()) return json_answer(404, {{"error", "plugin not found"}});
        return json_answer(200, it->second);
    }
    // Takes the exact path or one followed by a query, so /api/v1/products-x goes on to the fixed
    // replies.
    if (req.target == "/api/v1/products" || req.target.starts_with("/api/v1/products?")) return products(req);
    constexpr std::string_view prefix = "/api/v1/skills/", suffix = "/reviews";
    std::string_view target = req.target;
    // The length test keeps the substr length below from wrapping. /api/v1/skills/reviews has 22
    // characters and fits both ends by sharing one slash, but 22 <= 15 + 8, so canned() answers a
    // GET of it as the skill named reviews.
    if (!target.starts_with(prefix) || !target.ends_with(suffix) || target.size() <= prefix.size() + suffix.size()) {
        if (auto r = canned(req)) return std::move(*r);
        return json_answer(404, {{"error", "unscripted"}});
    }
    std::string_view segment = target.substr(prefix.size(), target.size() - prefix.size() - suffix.size());
    // The skill must be one raw segment; an encoded slash is allowed, and a%2Fb becomes the key
    // a/b after decoding.
    if (segment.find('/') != std::string_view::npos || segment.find('?') != std::string_view::npos)
        return json_answer(404, {{"error", "not found"}});
    const std::string skill = net::percent_decode(segment);

    std::lock_guard lk(mu_);
    // An unknown skill gets an empty list, so its GET answers 200 with zeros and not 404. The lock
    // is held to the end because list refers into reviews_.
    auto& list = reviews_[skill];
    if (req.method == "GET") {
        // One bucket for each rating from 1 to 5. Ratings 5, 5 and 2 give 0,1,0,0,2, sum 12 and
        // average 4.
        std::vector<std::int64_t> distribution(5, 0);
        double sum = 0;
        for (const auto& r : list) {
            const auto rating = r.value("rating", std::int64_t{0});
            // A rating outside 1 to 5 would index past the vector, so it is left out here; it
            // still counts in sum and totalCount.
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
        // The counter is shared by all skills, so ids made here do not repeat between lists. The
        // posted review text is stored as body, and the fixed times keep answers the same from run
        // to run.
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
