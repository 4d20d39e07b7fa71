// The PIM helper's contacts domain: search by name, show one person,
// create a person, list the contact lists.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tools/os/pim_operations.h"

namespace orvo::tools::os {
namespace {

namespace pim = platform::pim;

std::string full_name(const pim::Contact& c) {
    std::string name = trim_text(c.given_name + " " + c.family_name);
    return name.empty() ? trim_text(c.full_name) : name;
}

PimOutput search(pim::PimStore& store, const PimParams& params) {
    const std::string query = pim_text(params, {"query"});
    if (query.empty()) return pim_error("'query' required");
    long long limit = pim_number(params, "limit").value_or(25);
    if (limit < 1) limit = 1;
    auto found = store.find_contacts(query, static_cast<std::size_t>(limit));
    if (!found) return pim_error(found.error());
    if (found->empty()) return {"No contacts found"};
    std::string out;
    for (const auto& c : *found) {
        out += full_name(c);
        if (!c.emails.empty()) out += " | " + c.emails.front().second;
        out += '\n';
    }
    out.pop_back();
    return {out};
}

PimOutput get(pim::PimStore& store, const PimParams& params) {
    const std::string name = pim_text(params, {"name"});
    if (name.empty()) return pim_error("'name' required");
    auto found = store.find_contacts(name, 1);
    if (!found) return pim_error(found.error());
    if (found->empty()) return {"No contacts found"};
    const auto& c = found->front();
    std::string out = "Name: " + full_name(c) + "\n";
    for (const auto& [label, value] : c.emails) out += fmt::format("Email ({}): {}\n", label.empty() ? "other" : label, value);
    for (const auto& [label, value] : c.phones) out += fmt::format("Phone ({}): {}\n", label.empty() ? "other" : label, value);
    if (!c.company.empty()) out += "Company: " + c.company + "\n";
    if (!c.notes.empty()) out += fmt::format("{}\nNotes: {}\n", kUntrustedLine, c.notes);
    out.pop_back();
    return {out};
}

PimOutput create(pim::PimStore& store, const PimParams& params) {
    const std::string name = pim_text(params, {"name"});
    if (name.empty()) return pim_error("'name' required");
    pim::Contact c;
    const auto space = name.find(' ');
    c.given_name = name.substr(0, space);
    if (space != std::string::npos) c.family_name = name.substr(space + 1);
    c.full_name = name;
    if (auto email = pim_text(params, {"email"}); !email.empty()) c.emails.emplace_back("work", email);
    if (auto phone = pim_text(params, {"phone"}); !phone.empty()) c.phones.emplace_back("mobile", phone);
    c.company = pim_text(params, {"company"});
    c.notes = pim_text(params, {"notes"});
    if (auto r = store.create_contact(c); !r) return pim_error(r.error());
    return {"Contact created: " + name};
}

PimOutput groups(pim::PimStore& store) {
    auto names = store.contact_groups();
    if (!names) return pim_error(names.error());
    if (names->empty()) return {"No groups"};
    return {fmt::format("{}", fmt::join(*names, ", "))};
}

}  // namespace

PimOutput contacts_operation(pim::PimStore& store, std::string_view action, const PimParams& params) {
    if (action == "search") return search(store, params);
    if (action == "get") return get(store, params);
    if (action == "create") return create(store, params);
    if (action == "groups") return groups(store);
    return pim_error(fmt::format("Unknown contacts action '{}'", action));
}

}  // namespace orvo::tools::os
