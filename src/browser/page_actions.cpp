#include "browser/page_actions.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "browser/browser_errors.h"
#include "browser/human_input.h"
#include "browser/page_scripts.h"
#include "browser/tier2_browser.h"
#include "core/utf8.h"

namespace orvo::browser {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string* text_arg(const json& args, const char* name) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(name);
    return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

struct Eval {
    bool timed_out = false;
    std::string error;
    core::OptionalJson value;
};

// Evaluates the expression on the page; the value when it has one.
std::expected<core::OptionalJson, Eval> evaluate(BrowserState& state, const CdpPage& page, std::string_view expr,
                                                 std::chrono::milliseconds timeout) {
    auto r = Tier2Browser::call(state, page, "Runtime.evaluate",
                                {{"expression", std::string(expr)}, {"awaitPromise", true}, {"returnByValue", true}},
                                timeout);
    if (!r) return std::unexpected(Eval{r.error().is(CdpCallError::Kind::TimedOut), r.error().message, {}});
    const json& res = **r;
    if (auto ex = res.find("exceptionDetails"); ex != res.end()) {
        std::string text = ex->value("text", "exception");
        if (auto e = ex->find("exception"); e != ex->end() && e->is_object() && e->contains("description"))
            text = e->value("description", text);
        return std::unexpected(Eval{false, text, {}});
    }
    if (auto inner = res.find("result"); inner != res.end() && inner->is_object()) {
        if (auto v = inner->find("value"); v != inner->end()) return core::OptionalJson(*v);
    }
    return core::OptionalJson();
}

BrowserError eval_error(const Eval& e, std::string_view what) {
    if (e.timed_out) return make_error(BrowserErrorKind::Timeout, "cdp " + std::string(what) + " timed out");
    return other_error("cdp " + std::string(what) + ": " + e.error);
}

InputSender sender(BrowserState& state, const CdpPage& page) {
    return [&state, &page](std::string_view method, const json& params) -> std::expected<void, std::string> {
        auto r = Tier2Browser::call(state, page, method, params, 20s);
        if (!r) return std::unexpected(r.error().message);
        return {};
    };
}

std::expected<core::JsonValue, BrowserError> navigate(BrowserState& state, const CdpPage& page, const std::string& url) {
    auto deadline = std::chrono::steady_clock::now() + 45s;
    auto& conn = Tier2Browser::connection(state);
    auto seen = conn.load_count(page.session_id);
    auto r = Tier2Browser::call(state, page, "Page.navigate", {{"url", url}}, 45s);
    if (!r) {
        if (r.error().is(CdpCallError::Kind::TimedOut))
            return std::unexpected(make_error(BrowserErrorKind::Timeout, "cdp navigate timed out: " + url));
        return std::unexpected(other_error("cdp navigate: " + r.error().message));
    }
    if (auto err = (*r)->find("errorText"); err != (*r)->end() && err->is_string()) {
        return std::unexpected(other_error("cdp navigate: " + err->get<std::string>()));
    }
    // A navigation inside the same document has no loader and no load event.
    if ((*r)->contains("loaderId") && !conn.wait_for_load(page.session_id, seen, deadline)) {
        return std::unexpected(make_error(BrowserErrorKind::Timeout, "cdp navigate timed out: " + url));
    }
    return json{{"ok", true}, {"url", url}};
}

// The element an action names: by its reference from a read of the page,
// else by a CSS selector.
struct Target {
    const std::string* ref = nullptr;
    const std::string* selector = nullptr;
    explicit operator bool() const { return ref || selector; }
    const std::string& name() const { return ref ? *ref : *selector; }
    std::string lookup() const { return element_lookup_script(ref, selector); }
};

Target target_of(const json& args) { return Target{text_arg(args, "ref"), text_arg(args, "selector")}; }

// An answer of a page script: its text, or the error it reports.
std::expected<core::JsonValue, BrowserError> script_answer(const core::OptionalJson& v) {
    if (v && (*v).is_object()) {
        if (auto e = (*v).find("error"); e != (*v).end() && e->is_string()) return std::unexpected(other_error(e->get<std::string>()));
        if (auto t = (*v).find("text"); t != (*v).end() && t->is_string()) return json{{"text", *t}};
    }
    return std::unexpected(other_error("cdp page script gave no answer"));
}

std::expected<core::JsonValue, BrowserError> read_page(BrowserState& state, const CdpPage& page, const json& args) {
    ReadPageOptions options;
    if (const auto* filter = text_arg(args, "filter")) options.interactive_only = *filter == "interactive";
    if (args.is_object()) {
        if (auto d = args.find("depth"); d != args.end() && d->is_number_integer()) options.depth = d->get<int>();
        if (auto m = args.find("maxChars"); m != args.end() && m->is_number_integer()) options.max_chars = m->get<int>();
    }
    if (const auto* ref = text_arg(args, "refId")) options.ref_id = *ref;
    auto v = evaluate(state, page, read_page_script(options), 20s);
    if (!v) return std::unexpected(eval_error(v.error(), "read_page"));
    if (*v && (**v).is_object()) return script_answer(*v);
    auto text = decode_page_text(*v);
    if (!text) return std::unexpected(text.error());
    return json{{"pageContent", *text}};
}

std::expected<core::JsonValue, BrowserError> set_value(BrowserState& state, const CdpPage& page, std::string_view action,
                                                       const Target& target, const json& value) {
    auto v = evaluate(state, page, set_value_script(target.lookup(), target.name(), value, action == "select"), 20s);
    if (!v) return std::unexpected(eval_error(v.error(), action));
    return script_answer(*v);
}

std::expected<std::pair<double, double>, BrowserError> resolve_point(BrowserState& state, const CdpPage& page,
                                                                     const Target& element) {
    std::string expr = "(() => { const el = " + element.lookup() + "; if (!el) return null; el.scrollIntoView({block:'center', inline:'center'}); const r = "
                       "el.getBoundingClientRect(); if (r.width === 0 && r.height === 0) return null; return [r.left "
                       "+ r.width/2, r.top + r.height/2]; })()";
    auto v = evaluate(state, page, expr, 20s);
    if (!v) {
        if (v.error().timed_out) return std::unexpected(make_error(BrowserErrorKind::Timeout, "cdp resolve_point timed out"));
        return std::unexpected(other_error("cdp resolve_point: " + v.error().error));
    }
    if (!*v || !(**v).is_array() || (**v).size() != 2 || !(**v)[0].is_number() || !(**v)[1].is_number()) {
        return std::unexpected(other_error("element not found or not visible: " + element.name()));
    }
    return std::pair{(**v)[0].get<double>(), (**v)[1].get<double>()};
}

std::expected<core::JsonValue, BrowserError> click(Tier2Browser& browser, BrowserState& state, const CdpPage& page,
                                                   const json& args, const std::string& session) {
    std::optional<std::pair<double, double>> target;
    if (args.is_object()) {
        auto c = args.find("coordinate");
        if (c != args.end() && c->is_array() && c->size() >= 2 && (*c)[0].is_number() && (*c)[1].is_number())
            target = std::pair{(*c)[0].get<double>(), (*c)[1].get<double>()};
    }
    const Target element = target_of(args);
    if (!target) {
        if (!element) return std::unexpected(other_error("click requires 'ref', 'selector' or 'coordinate'"));
        auto p = resolve_point(state, page, element);
        if (!p) return std::unexpected(p.error());
        target = *p;
    }
    auto [tx, ty] = *target;
    auto start = browser.mouse_position(session).value_or(
        std::pair{tx + 80 + 160 * unit_random(), std::max(ty - 120 - 160 * unit_random(), 0.0)});
    double d = std::hypot(tx - start.first, ty - start.second);
    int n = std::clamp(static_cast<int>(std::lround(d / 40)), 4, 18);
    double w = std::min(d / 2, 120.0);
    double cx = (start.first + tx) / 2 + (unit_random() - 0.5) * w;
    double cy = (start.second + ty) / 2 + (unit_random() - 0.5) * w;
    auto send = [&](const char* type, json params) -> std::expected<void, BrowserError> {
        params["type"] = type;
        auto r = Tier2Browser::call(state, page, "Input.dispatchMouseEvent", params, 20s);
        if (!r) return std::unexpected(other_error(std::string(type) + ": " + r.error().message));
        return {};
    };
    for (int i = 1; i <= n; ++i) {
        double t = static_cast<double>(i) / n;
        double e = t * t * (3 - 2 * t);
        double px = (1 - e) * (1 - e) * start.first + 2 * e * (1 - e) * cx + e * e * tx;
        double py = (1 - e) * (1 - e) * start.second + 2 * e * (1 - e) * cy + e * e * ty;
        if (i < n) {
            px += 2 * unit_random() - 1;
            py += 2 * unit_random() - 1;
        } else {
            px = tx;
            py = ty;
        }
        if (auto r = send("mouseMoved", {{"x", px}, {"y", py}, {"button", "none"}, {"buttons", 0}}); !r)
            return std::unexpected(r.error());
        human_pause(8, 22);
    }
    human_pause(60, 160);
    if (auto r = send("mousePressed", {{"x", tx}, {"y", ty}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}}); !r)
        return std::unexpected(r.error());
    human_pause(50, 110);
    if (auto r = send("mouseReleased", {{"x", tx}, {"y", ty}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}}); !r)
        return std::unexpected(r.error());
    browser.set_mouse_position(session, {tx, ty});
    if (element) {
        std::string focus = "(() => { const el = " + element.lookup() +
                            "; if (el && typeof el.focus === 'function') el.focus(); })()";
        (void)evaluate(state, page, focus, 20s);
    }
    auto whole = [](double v) { return static_cast<long long>(std::nearbyint(v)); };
    return json{{"text", "Clicked at (" + std::to_string(whole(tx)) + ", " + std::to_string(whole(ty)) + ")"}};
}

std::expected<core::JsonValue, BrowserError> type_text(BrowserState& state, const CdpPage& page, const std::string& text) {
    std::size_t m = char_count(text);
    double f = m <= 200 ? 1.0 : 0.25;
    auto send = sender(state, page);
    bool first = true;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = std::max<std::size_t>(1, core::utf8_char_len(text, i));
        std::string ch = text.substr(i, len);
        i += len;
        if (!first) human_pause(35 * f, 110 * f);
        first = false;
        if (ch == "\n" || ch == "\r") {
            if (auto r = press_key(send, "Enter"); !r) return std::unexpected(r.error());
            continue;
        }
        if (auto r = send("Input.dispatchKeyEvent", {{"type", "keyDown"}, {"text", ch}, {"unmodifiedText", ch}, {"key", ch}}); !r)
            return std::unexpected(other_error("keyDown: " + r.error()));
        if (auto r = send("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", ch}}); !r)
            return std::unexpected(other_error("keyUp: " + r.error()));
    }
    return json{{"text", "Typed " + std::to_string(m) + " chars"}};
}

}  // namespace

std::expected<core::JsonValue, BrowserError> run_page_action(Tier2Browser& browser, std::string_view action,
                                                             const json& args, const std::string& session) {
    static constexpr std::string_view kRequired[][2] = {
        {"navigate", "url"}, {"evaluate", "expression"}, {"type", "text"}, {"press", "key"}};
    const std::string* arg = nullptr;
    const Target element = target_of(args);
    const bool sets_value = action == "select" || action == "form_input";
    if (sets_value) {
        if (!element) return std::unexpected(other_error(std::string(action) + " requires 'ref' or 'selector'"));
        if (!args.contains("value")) return std::unexpected(other_error(std::string(action) + " requires 'value'"));
    } else if (action != "click" && action != "read_page") {
        bool known = false;
        for (auto& [name, member] : kRequired) {
            if (action != name) continue;
            known = true;
            arg = text_arg(args, std::string(member).c_str());
            if (!arg) return std::unexpected(other_error(std::string(name) + " requires '" + std::string(member) + "'"));
        }
        if (!known) {
            return std::unexpected(other_error("built-in browser (CDP) does not support '" + std::string(action) + "' yet"));
        }
    }
    auto got = browser.page_for_session(session);
    if (!got) return std::unexpected(got.error());
    auto& [state, page] = *got;
    if (action == "navigate") return navigate(*state, page, *arg);
    if (action == "read_page") return read_page(*state, page, args);
    if (sets_value) return set_value(*state, page, action, element, args["value"]);
    if (action == "evaluate") {
        auto v = evaluate(*state, page, *arg, 20s);
        if (!v) return std::unexpected(eval_error(v.error(), "evaluate"));
        if (!*v) return json{{"text", ""}};
        if ((**v).is_string()) return json{{"text", **v}};
        return json{{"text", (**v).dump()}};
    }
    if (action == "click") return click(browser, *state, page, args, session);
    if (action == "type") return type_text(*state, page, *arg);
    auto pressed = press_key(sender(*state, page), *arg);
    if (!pressed) return std::unexpected(pressed.error());
    return json{{"text", "Pressed " + *arg}};
}

}  // namespace orvo::browser
