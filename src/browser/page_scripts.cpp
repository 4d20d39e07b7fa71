#include "browser/page_scripts.h"

#include <nlohmann/json.hpp>

namespace orvo::browser {

namespace {

using nlohmann::json;

std::string quoted(const std::string& text) { return json(text).dump(-1, ' ', false, json::error_handler_t::replace); }

// The page's reference registry, made on first use.
constexpr std::string_view kRegistry = R"js(
const reg = window.__orvoRefs || (() => {
  const r = {byRef: new Map(), byEl: new WeakMap(), next: 1};
  Object.defineProperty(window, '__orvoRefs', {value: r, enumerable: false, configurable: true});
  return r;
})();
)js";

constexpr std::string_view kReadPage = R"js(
const clean = t => String(t || '').replace(/\s+/g, ' ').trim();
const cut = t => t.length > 100 ? t.slice(0, 100) + '\u2026' : t;
const refOf = el => {
  let r = reg.byEl.get(el);
  if (!r || reg.byRef.get(r) !== el) {
    r = 'ref_' + reg.next++;
    reg.byEl.set(el, r);
    reg.byRef.set(r, el);
  }
  return r;
};
const visible = el => {
  const s = getComputedStyle(el);
  if (s.display === 'none' || s.visibility === 'hidden') return false;
  const b = el.getBoundingClientRect();
  return b.width > 0 && b.height > 0;
};
const INPUT_ROLES = {checkbox: 'checkbox', radio: 'radio', range: 'slider', number: 'spinbutton', search: 'searchbox',
                     button: 'button', submit: 'button', reset: 'button', image: 'button', file: 'button', hidden: ''};
const roleOf = el => {
  const explicit = clean(el.getAttribute('role')).split(' ')[0];
  if (explicit) return explicit;
  const tag = el.tagName.toLowerCase();
  if (tag === 'a') return el.hasAttribute('href') ? 'link' : '';
  if (tag === 'button' || tag === 'summary') return 'button';
  if (tag === 'select') return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
  if (tag === 'textarea') return 'textbox';
  if (tag === 'input') {
    const t = String(el.type || 'text').toLowerCase();
    return t in INPUT_ROLES ? INPUT_ROLES[t] : 'textbox';
  }
  if (/^h[1-6]$/.test(tag)) return 'heading';
  if (tag === 'img') return 'img';
  if (el.isContentEditable && !(el.parentElement && el.parentElement.isContentEditable)) return 'textbox';
  return '';
};
const INTERACTIVE = new Set(['link', 'button', 'combobox', 'listbox', 'textbox', 'searchbox', 'checkbox', 'radio',
                             'slider', 'spinbutton', 'switch', 'tab', 'menuitem', 'menuitemcheckbox',
                             'menuitemradio', 'option', 'treeitem']);
const SHOWN = new Set([...INTERACTIVE, 'heading', 'img']);
const nameOf = el => {
  const by = el.getAttribute('aria-labelledby');
  if (by) {
    const t = clean(by.split(/\s+/).map(id => {
      const e = document.getElementById(id);
      return e ? e.innerText || e.textContent : '';
    }).join(' '));
    if (t) return t;
  }
  const aria = clean(el.getAttribute('aria-label'));
  if (aria) return aria;
  if (el.labels && el.labels.length) {
    const t = clean(Array.from(el.labels).map(l => l.innerText || l.textContent).join(' '));
    if (t) return t;
  }
  const tag = el.tagName.toLowerCase();
  const type = String(el.type || '').toLowerCase();
  if (tag === 'img' || (tag === 'input' && type === 'image')) {
    const t = clean(el.alt);
    if (t) return t;
  }
  if (tag === 'input' && ['button', 'submit', 'reset'].includes(type)) {
    const t = clean(el.value);
    if (t) return t;
  }
  if (tag !== 'input' && tag !== 'textarea' && tag !== 'select') {
    const t = clean(el.innerText || el.textContent);
    if (t) return t;
  }
  return clean(el.getAttribute('placeholder')) || clean(el.getAttribute('title')) || clean(el.getAttribute('name'));
};
const stateOf = el => {
  const out = [];
  const tag = el.tagName.toLowerCase();
  const type = String(el.type || '').toLowerCase();
  if (tag === 'input' && (type === 'checkbox' || type === 'radio')) {
    out.push(el.checked ? 'checked' : 'unchecked');
  } else if (tag === 'select') {
    const chosen = Array.from(el.selectedOptions || []).map(o => clean(o.textContent));
    out.push('value=' + JSON.stringify(chosen.join(', ')));
    out.push('options=' + JSON.stringify(Array.from(el.options).slice(0, 30).map(o => clean(o.textContent))));
  } else if ((tag === 'input' || tag === 'textarea') && el.value && type !== 'password') {
    out.push('value=' + JSON.stringify(cut(String(el.value))));
  }
  if (tag === 'a' && el.getAttribute('href')) out.push('href=' + JSON.stringify(cut(el.getAttribute('href'))));
  if (/^h[1-6]$/.test(tag)) out.push('level=' + tag[1]);
  if (el.disabled) out.push('disabled');
  return out.length ? ' ' + out.join(' ') : '';
};
let root = document.body || document.documentElement;
if (opts.refId) {
  root = reg.byRef.get(opts.refId);
  if (!root || !root.isConnected) return {error: 'element not found: ' + opts.refId};
}
const wanted = opts.interactive ? INTERACTIVE : SHOWN;
const lines = [];
const walk = (el, level) => {
  if (lines.length >= 3000) return;
  const tag = el.tagName.toLowerCase();
  if (tag === 'script' || tag === 'style' || tag === 'template' || tag === 'noscript') return;
  const role = roleOf(el);
  let inner = level;
  if (role && wanted.has(role) && visible(el)) {
    if (level < opts.depth) {
      const name = nameOf(el);
      lines.push('  '.repeat(level) + role + (name ? ' ' + JSON.stringify(cut(name)) : '') + ' [' + refOf(el) + ']' +
                 stateOf(el));
    }
    inner = level + 1;
  }
  if (tag === 'select') return;
  for (const c of el.children) walk(c, inner);
  if (el.shadowRoot) for (const c of el.shadowRoot.children) walk(c, inner);
};
if (root) walk(root, 0);
let out = lines.join('\n');
if (!opts.interactive) {
  const text = root ? root.innerText || '' : '';
  out = lines.length ? text + '\n\nElements:\n' + out : text;
}
if (opts.maxChars !== null && out.length > opts.maxChars) out = out.slice(0, Math.max(opts.maxChars, 0));
return out;
)js";

constexpr std::string_view kSetValue = R"js(
const clean = t => String(t || '').replace(/\s+/g, ' ').trim();
if (!el || !el.isConnected) return {error: 'element not found: ' + target};
const tag = el.tagName.toLowerCase();
const type = String(el.type || '').toLowerCase();
const fire = () => {
  el.dispatchEvent(new Event('input', {bubbles: true}));
  el.dispatchEvent(new Event('change', {bubbles: true}));
};
if (el.scrollIntoView) el.scrollIntoView({block: 'center', inline: 'center'});
if (tag === 'select') {
  const want = clean(value);
  const opts = Array.from(el.options);
  const o = opts.find(o => o.value === String(value)) || opts.find(o => clean(o.textContent) === want) ||
            opts.find(o => clean(o.textContent).toLowerCase() === want.toLowerCase());
  if (!o) return {error: 'option not found: ' + JSON.stringify(String(value)) + ' (options: ' +
                         JSON.stringify(opts.map(o => clean(o.textContent))) + ')'};
  if (el.disabled || o.disabled) return {error: 'option is disabled: ' + JSON.stringify(clean(o.textContent))};
  el.focus();
  el.value = o.value;
  o.selected = true;
  fire();
  return {text: 'Selected ' + JSON.stringify(clean(o.textContent)) + ' in ' + target};
}
if (listOnly) return {error: 'element is not a <select>: ' + target + ' is <' + tag + '>; click it to open a custom list'};
if (el.disabled || el.readOnly) return {error: 'element is disabled or read-only: ' + target};
if (tag === 'input' && (type === 'checkbox' || type === 'radio')) {
  const want = typeof value === 'boolean' ? value : !['false', '0', '', 'off', 'no', 'unchecked'].includes(clean(value).toLowerCase());
  if (el.checked !== want) el.click();
  return {text: (el.checked ? 'Checked ' : 'Unchecked ') + target};
}
if (tag === 'input' || tag === 'textarea') {
  const proto = tag === 'input' ? HTMLInputElement.prototype : HTMLTextAreaElement.prototype;
  el.focus();
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, String(value));
  fire();
  return {text: 'Set ' + target + ' to ' + JSON.stringify(String(value))};
}
if (el.isContentEditable) {
  el.focus();
  el.textContent = String(value);
  el.dispatchEvent(new InputEvent('input', {bubbles: true}));
  return {text: 'Set ' + target + ' to ' + JSON.stringify(String(value))};
}
return {error: 'element cannot take a value: ' + target + ' is <' + tag + '>'};
)js";

}  // namespace

std::string read_page_script(const ReadPageOptions& options) {
    const json opts = {{"interactive", options.interactive_only},
                       {"depth", options.depth},
                       {"maxChars", options.max_chars ? json(*options.max_chars) : json(nullptr)},
                       {"refId", options.ref_id ? json(*options.ref_id) : json(nullptr)}};
    return "(() => {\nconst opts = " + opts.dump(-1, ' ', false, json::error_handler_t::replace) + ";\n" +
           std::string(kRegistry) + std::string(kReadPage) + "})()";
}

std::string element_lookup_script(const std::string* ref, const std::string* selector) {
    if (ref) return "((window.__orvoRefs && window.__orvoRefs.byRef.get(" + quoted(*ref) + ")) || null)";
    if (selector) return "document.querySelector(" + quoted(*selector) + ")";
    return "null";
}

std::string set_value_script(const std::string& lookup, const std::string& target_name, const nlohmann::json& value,
                             bool list_only) {
    return "(() => {\nconst el = " + lookup + ";\nconst target = " + quoted(target_name) + ";\nconst value = " +
           value.dump(-1, ' ', false, json::error_handler_t::replace) + ";\nconst listOnly = " +
           (list_only ? "true" : "false") + ";\n" + std::string(kSetValue) + "})()";
}

}  // namespace orvo::browser
