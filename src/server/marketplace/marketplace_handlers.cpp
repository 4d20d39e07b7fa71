/*
 * Binds named API routes to the store, update, install and uninstall functions. The given parts
 * are split into const objects held by shared pointers, and the route lambdas capture those
 * pointers, so the parts live as long as the routes that use them. Where a route takes input, a
 * path, query or body that cannot be extracted is answered before any service function runs. The
 * templates cover the input shapes that recur; routes with their own body checks, status codes or
 * input types are written out. The collection edits only echo their input.
 */
#include "server/marketplace/marketplace_handlers.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "server/http/api_routes.h"
#include "server/http/handler_glue.h"
#include "server/http/page_query.h"
#include "server/marketplace/artifact_updates.h"
#include "server/marketplace/install_code_route.h"
#include "server/marketplace/update_settings_body.h"
#include "tools/install/deps_approval.h"
#include "tools/install/local_install.h"
#include "wire/answers.h"
#include "wire/requests.h"
namespace orvo::server {

namespace {

using nlohmann::json;
using Parts = std::shared_ptr<const MarketplaceParts>;

// The reason text becomes a finished rejection response here, so a route can return the error just
// as it is.
Extracted<StoreListQuery> list_query(const net::Request& req) {
    auto q = read_store_list_query(req.query);
    if (!q) return std::unexpected(query_rejection(q.error()));
    return std::move(*q);
}

// The stored lambda keeps its own copies of the shared pointer and of f, so neither depends on
// this call's arguments. f takes the parts and the query and must return something result_response
// accepts.
template <class F>
void with_query(ApiHandlers& api, std::string_view name, const Parts& parts, F f) {
    api.set(name, [parts, f](net::Request& req) {
        auto q = list_query(req);
        // The lambda returns by value, so the response is moved out of the local q rather than
        // referring into it.
        if (!q) return std::move(q.error());
        return result_response(f(*parts, *q));
    });
}

// Works like with_query for routes addressed by one path parameter: f sees the id only once it has
// been extracted.
template <class F>
void with_id(ApiHandlers& api, std::string_view name, const Parts& parts, F f) {
    api.set(name, [parts, f](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        return result_response(f(*parts, *id));
    });
}

// The path is checked before the query, so a request with both wrong is answered for its path. f
// takes the parts, the id and the query in that order.
template <class F>
void with_id_query(ApiHandlers& api, std::string_view name, const Parts& parts, F f) {
    api.set(name, [parts, f](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        auto q = list_query(req);
        if (!q) return std::move(q.error());
        return result_response(f(*parts, *id, *q));
    });
}

// The id is checked before the body. The body reaches f as parsed JSON of whatever shape, so
// checking its members is left to f.
template <class F>
void with_id_body(ApiHandlers& api, std::string_view name, const Parts& parts, F f) {
    api.set(name, [parts, f](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        auto body = extract_json_body(req);
        if (!body) return std::move(body.error());
        return result_response(f(*parts, *id, *body));
    });
}

void register_update_routes(const tools::InstallServices& services_in, ApiHandlers& api) {
    // The routes share one copy of the services, which leaves the caller free to move its own
    // object away after this call.
    auto services = std::make_shared<const tools::InstallServices>(services_in);
    api.set("list_artifact_updates", [services](net::Request&) { return result_response(list_artifact_updates(*services)); });
    api.set("check_artifact_updates", [services](net::Request&) {
        trigger_artifact_update_check(*services);
        // The answer carries only the fixed status; results of the check are not part of it.
        return json_response(json(wire::answers::CheckArtifactUpdatesAnswer{.status = "checking"}));
    });
    api.set("apply_artifact_update", [services](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        // An error here means the update was not started, and it is the only failure this route
        // reports. After that the answer is "applying", not the outcome of the update.
        auto started = start_artifact_update(*services, *id);
        if (!started) return core_error_response(started.error());
        return json_response(json(wire::answers::ApplyArtifactUpdateAnswer{.status = "applying"}));
    });
    api.set("get_update_settings", [services](net::Request&) { return result_response(update_settings(*services)); });
    api.set("update_update_settings", [services](net::Request& req) {
        // The parsed value is dropped: this step is here for its rejection. A body that is not
        // JSON is turned away by it, while JSON that does not fit the settings gets the 422
        // further down.
        if (auto parsed = extract_json_body(req); !parsed) return std::move(parsed.error());
        auto text = detail::json_body_text(req);
        if (!text) return std::move(text.error());
        // The settings are read from the raw text instead of the value parsed above, and nothing
        // is saved unless the whole read succeeds.
        auto settings = read_update_settings_body(*text);
        if (!settings)
            return rejection(422, "Failed to deserialize the JSON body into the target type: " + settings.error());
        if (auto saved = save_update_settings(*services, *settings); !saved) return core_error_response(saved.error());
        return json_response(json(wire::answers::UpdateUpdateSettingsAnswer{.ok = true}));
    });
    api.set("set_artifact_auto_update", [services](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        auto body = extract_json_body(req);
        if (!body) return std::move(body.error());
        constexpr auto key = wire::set_artifact_auto_update::enabled;
        // The order matters: indexing a JSON value that is not an object by key throws, and
        // indexing an object by an absent key would add a null member. Only true or false passes,
        // so {"enabled": 1} is answered 422.
        if (!body->is_object() || !body->contains(key) || !(*body)[key].is_boolean())
            return rejection(422, "Failed to deserialize the JSON body into the target type: enabled: a boolean is required");
        if (auto r = set_auto_update(*services, *id, (*body)[key].get<bool>()); !r)
            return core_error_response(r.error());
        return json_response(json(wire::answers::SetArtifactAutoUpdateAnswer{.ok = true}));
    });
    api.set("artifact_update_history", [services](net::Request&) { return result_response(update_history(*services)); });
}

// Collections are kept by the cloud and edited in its own pages: these
// routes store nothing and call nothing; each answers what it was given.
void register_collection_edits(ApiHandlers& api) {
    // The body is echoed with no check of its members, so any JSON value that extraction accepts
    // comes back under "collection".
    api.set("create_collection", [](net::Request& req) {
        auto body = extract_json_body(req);
        if (!body) return std::move(body.error());
        return json_response(json(wire::answers::CreateCollectionAnswer{.collection = std::move(*body)}));
    });
    api.set("update_collection", [](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        auto body = extract_json_body(req);
        if (!body) return std::move(body.error());
        // The body is moved into the answer, so it must not be read after this statement.
        return json_response(json(wire::answers::UpdateCollectionAnswer{.collection = std::move(*body), .id = *id}));
    });
    api.set("delete_collection", [](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        // "deleted" is true for whatever id was given, since no lookup takes place.
        return json_response(json(wire::answers::DeleteCollectionAnswer{.deleted = true, .id = *id}));
    });
    api.set("add_collection_item", [](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        auto body = extract_json_body(req);
        if (!body) return std::move(body.error());
        return json_response(
            json(wire::answers::AddCollectionItemAnswer{.added = std::move(*body), .collection = {.id = *id}}));
    });
    api.set("remove_collection_item", [](net::Request& req) {
        // The values come back in the order the names are asked for: [0] is the collection and [1]
        // the item. Reordering the list would swap them in the answer.
        auto ids = extract_path_params(req, {"id", "item_id"});
        if (!ids) return std::move(ids.error());
        return json_response(json(
            wire::answers::RemoveCollectionItemAnswer{.collection = {.id = (*ids)[0]}, .removed_item = (*ids)[1]}));
    });
}

// A package file the user picked, installed as what the page lists: 404
// when nothing is there, 422 with the reason for a package refused, 400
// for a path that is not a package file, 500 when the install itself failed.
net::Response install_local_package(const tools::InstallServices& services, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    const BodyMembers in(*body);
    auto path = in.string(wire::install_local_package::path);
    // An absent path and an empty one get the same answer, before the kind is looked at.
    if (!path || path->empty())
        return rejection(422, "Failed to deserialize the JSON body into the target type: path: a text is required");
    auto kind_text = in.string(wire::install_local_package::kind);
    // A missing kind and a text that names no known kind both end as nullopt, so one check below
    // covers them.
    auto kind = kind_text ? tools::parse_local_package_kind(*kind_text) : std::nullopt;
    if (!kind)
        return rejection(422,
                         "Failed to deserialize the JSON body into the target type: kind: one of plugin, "
                         "channel, account, app is required");
    auto done = tools::install_local_package(services, *path, *kind);
    if (!done) {
        using Kind = tools::LocalInstallRefusal::Kind;
        // 422 is the starting value, and the switch replaces it only for the kinds with a status
        // of their own.
        int status = 422;
        switch (done.error().kind) {
            case Kind::missing:
                status = 404;
                break;
            case Kind::unreadable:
                status = 400;
                break;
            case Kind::failed:
                status = 500;
                break;
            // These keep the 422 set above. They are listed instead of caught by a default, so a
            // compiler that warns about unhandled enumerators can point out a new kind that needs
            // a status.
            case Kind::bad_signature:
            case Kind::bad_archive:
            case Kind::bad_manifest:
            case Kind::wrong_kind:
                break;
        }
        return error_json_response(status, done.error().message);
    }
    // The answer is filled from what the install reports, not from the request, so its kind is the
    // one in the result.
    return json_response(json(wire::answers::InstallLocalPackageAnswer{
        .kind = done->kind, .id = done->id, .name = done->name, .version = done->version, .message = done->message}));
}

}  // namespace

void register_marketplace_handlers(MarketplaceRoutes routes, ApiHandlers& api) {
    // Only routes.store is moved from here; the codes and uninstall members stay whole until their
    // own moves below.
    auto parts = std::make_shared<const MarketplaceParts>(std::move(routes.store));
    with_query(api, "list_products", parts, list_products);
    // Written out because it reads a BrowseQuery, with view, filter, price, limit and offset,
    // while with_query reads the page-based list query.
    api.set("browse_store", [parts](net::Request& req) {
        auto q = read_browse_query(req.query);
        if (!q) return query_rejection(q.error());
        return result_response(browse_marketplace(*parts, *q));
    });
    with_query(api, "top_products", parts, list_top_skills);
    with_query(api, "featured_products", parts, get_featured);
    api.set("store_categories", [parts](net::Request&) { return result_response(list_categories(*parts)); });
    api.set("marketplace_map", [parts](net::Request&) { return result_response(marketplace_map(*parts)); });
    with_id(api, "store_screenshots", parts, screenshots);
    with_id(api, "get_product", parts, get_product);
    // Reviews and feedback are paged with the same query type as the product lists, so a malformed
    // page number is refused here in the same way.
    with_id_query(api, "product_reviews", parts, product_reviews);
    with_id_body(api, "submit_review", parts, submit_review);
    with_id(api, "similar_products", parts, similar_products);
    with_id(api, "product_media", parts, product_media);
    with_id_query(api, "product_feedback", parts, product_feedback);
    with_id_body(api, "submit_feedback", parts, submit_feedback);
    api.set("store_orgs", [parts](net::Request&) { return result_response(list_orgs(*parts)); });
    api.set("list_collections", [parts](net::Request&) { return result_response(list_collections(*parts)); });
    with_id(api, "get_collection", parts, get_collection);
    register_collection_edits(api);

    // This must come before routes.codes is moved from below, as it copies the services out of it.
    // After the move the update routes would be built on a moved-from object.
    register_update_routes(routes.codes.services, api);

    // One object serves installing a product, installing a local package, approving dependencies
    // and redeeming a code.
    auto codes = std::make_shared<const InstallCodeParts>(std::move(routes.codes));
    api.set("install_product", [codes](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        return result_response(install_store_product(*codes, *id));
    });
    // The lambda holds the whole codes object, which keeps the services reference valid for the
    // length of the call.
    api.set("install_local_package",
            [codes](net::Request& req) { return install_local_package(codes->services, req); });
    auto uninstall = std::make_shared<const ProductUninstallParts>(std::move(routes.uninstall));
    api.set("uninstall_product", [uninstall](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        // A Validation error is picked out before result_response sees it. For a product of type
        // "theme" that gives status 400 with the text "uninstall of 'theme' is not supported". A
        // Validation error handed back by one of the removal callbacks takes the same way out.
        auto done = uninstall_product(*uninstall, *id);
        // A kind this cannot remove is answered in its own words.
        if (!done && done.error().error.is(types::CoreError::Kind::Validation))
            return error_json_response(400, done.error().error.message());
        return result_response(done);
    });
    api.set("approve_deps", [codes](net::Request& req) {
        auto body = extract_json_body(req);
        if (!body) return std::move(body.error());
        // The whole list is parsed before anything is approved, so a body that fails to parse
        // approves nothing.
        auto refs = tools::parse_approved_deps(*body);
        if (!refs)
            return rejection(422,
                             "Failed to deserialize the JSON body into the target type: " + refs.error().message());
        // There is no error branch: whatever the approval yields is reported inside the answer
        // body.
        return json_response(json(tools::cascade_answer(tools::approve_dependencies(codes->services, *refs))));
    });
    api.set("redeem_code", [codes](net::Request& req) {
        auto body = extract_json_body(req);
        if (!body) return std::move(body.error());
        auto [status, out] = submit_install_code(*codes, *body);
        auto r = json_response(out);
        // submit_install_code decides the status along with the body, so it replaces the one
        // json_response set.
        r.status = status;
        return r;
    });
}

}  // namespace orvo::server
