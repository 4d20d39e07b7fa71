/*
 * Sorts dependency references by their leading characters and cuts scoped ones down to a bare
 * name.
 */
#include "qapp/dep_refs.h"

namespace orvo::qapp {

std::string_view dep_bare_name(std::string_view ref) {
    if (!ref.starts_with('@')) return ref;
    std::string_view rest = ref;
    // Searching from index 1 skips the leading "@". Cutting here first keeps a slash in the
    // version out of the next step: "@acme/x@a/b" gives "x".
    if (auto at = rest.find('@', 1); at != std::string_view::npos) rest = rest.substr(0, at);
    if (auto slash = rest.rfind('/'); slash != std::string_view::npos) rest = rest.substr(slash + 1);
    return rest;
}

bool is_marketplace_ref(std::string_view ref) {
    if (ref.starts_with('@')) return true;
    for (std::string_view prefix : {"SKIL-", "WORK-", "AGNT-", "PLUG-"})
        if (ref.starts_with(prefix)) return true;
    return false;
}

}  // namespace orvo::qapp
