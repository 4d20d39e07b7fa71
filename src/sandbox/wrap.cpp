#include "sandbox/wrap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "sandbox/paths.h"

namespace orvo::sandbox {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDangerousFiles[] = {".gitconfig", ".gitmodules", ".bashrc",    ".bash_profile", ".zshrc",
                                                ".zprofile",  ".profile",    ".ripgreprc", ".mcp.json"};
constexpr std::string_view kDangerousDirs[] = {".vscode", ".idea"};
// A bounded walk: protected names deeper or later than this are not found.
constexpr std::size_t kMaxWalkEntries = 20000;
constexpr int kMaxWalkDepth = 12;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool exists_no_follow(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

bool is_dir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What one pass learns of the paths it looks at: many denied paths share
// their folder, and the steps of a pass ask about the same paths, which are
// then looked at once in the pass (each pass looks afresh).
class PathFacts {
public:
    // The path's own entry (a link not followed); none when it is not there.
    const struct stat* entry(const std::string& p) {
        auto it = entries_.find(p);
        if (it == entries_.end()) {
            struct stat st;
            it =
                entries_.emplace(p, ::lstat(p.c_str(), &st) == 0 ? std::optional<struct stat>(st) : std::nullopt).first;
        }
        return it->second ? &*it->second : nullptr;
    }
    bool exists(const std::string& p) { return entry(p) != nullptr; }
    // A folder, or a link to one.
    bool dir(const std::string& p) {
        const struct stat* st = entry(p);
        if (!st) return false;
        if (!S_ISLNK(st->st_mode)) return S_ISDIR(st->st_mode);
        auto it = linked_dirs_.find(p);
        if (it == linked_dirs_.end()) it = linked_dirs_.emplace(p, is_dir(p)).first;
        return it->second;
    }

    // The path with every link resolved; none when that fails.
    const std::string* real(const std::string& p) {
        auto it = reals_.find(p);
        if (it == reals_.end()) {
            char* resolved = ::realpath(p.c_str(), nullptr);
            it = reals_.emplace(p, resolved ? std::optional<std::string>(resolved) : std::nullopt).first;
            std::free(resolved);
        }
        return it->second ? &*it->second : nullptr;
    }

private:
    std::unordered_map<std::string, std::optional<struct stat>> entries_;
    std::unordered_map<std::string, bool> linked_dirs_;
    std::unordered_map<std::string, std::optional<std::string>> reals_;
};

std::vector<std::string> stripped(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& p : list) out.push_back(remove_trailing_glob_suffix(p));
    return out;
}

template <typename T>
T pick_flag(const std::optional<SandboxConfig>& custom, const std::optional<SandboxConfig>& manager,
            std::optional<T> SandboxConfig::*field) {
    if (custom && (*custom).*field) return *((*custom).*field);
    if (manager && (*manager).*field) return *((*manager).*field);
    return T{};
}

std::optional<std::regex> compile_glob(const std::string& glob) {
    try {
        return std::regex(glob_to_regex(glob), std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        return std::nullopt;
    }
}

// Walks `root` (not following links) within the bounds; `visit` returns
// false to skip a directory's content.
template <typename Visit>
void walk(const std::string& root, std::size_t& budget, Visit visit) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && budget > 0; it.increment(ec), --budget) {
        if (it.depth() >= kMaxWalkDepth) it.disable_recursion_pending();
        const bool dir = it->is_directory(ec) && !it->is_symlink(ec);
        if (!visit(it->path().string(), it->path().filename().string(), dir)) it.disable_recursion_pending();
    }
}

// The folder a glob starts in: its text before the first glob character,
// up to the last "/" ("/" when that is all).
std::string glob_folder(const std::string& glob) {
    std::string t = glob.substr(0, glob.find_first_of("*?[]"));
    t = t.substr(0, t.rfind('/'));
    return t.empty() ? "/" : t;
}

// A folder that holds denied paths, rebuilt for the run: an empty folder
// over it with every other entry bound back. A denied name that does not
// exist at wrap time, or that is replaced by a rename during the run, is not
// there at all; a bound-back entry replaced by a rename loses its mount and
// shows the empty mount point.
struct RebuiltFolder {
    std::string folder;
    std::set<std::string, std::less<>> left_out;  // entry names
};

// True when `p` is one of `f`'s left-out entries or lies inside one.
bool in_left_out(std::string_view p, const RebuiltFolder& f) {
    if (p.size() <= f.folder.size() + 1 || !is_inside(p, f.folder)) return false;
    const std::string_view rest = p.substr(f.folder.size() + 1);
    return f.left_out.contains(rest.substr(0, rest.find('/')));
}

std::string parent_of(const std::string& p) {
    const auto slash = p.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : p.substr(0, slash);
}

// The folders to rebuild for the denied literal paths (normalised): the folder holding
// a denied path, or, when part of the path is missing, the deepest folder
// that exists, leaving out the name below it. Never "/" nor a folder inside
// a write root or a hidden folder: there the mounts at the paths alone are
// made, as for every denied path that exists.
std::vector<RebuiltFolder> folders_to_rebuild(const std::vector<std::string>& deny,
                                              const std::vector<std::string>& roots,
                                              const std::vector<std::string>& hidden, PathFacts& facts) {
    std::vector<RebuiltFolder> out;
    const auto inside_any = [](const std::string& p, const std::vector<std::string>& list) {
        return std::any_of(list.begin(), list.end(), [&](const std::string& x) { return is_inside(p, x); });
    };
    for (const auto& n : deny) {
        if (n.empty() || n == "/" || n.front() != '/' || contains_glob_chars(n)) continue;
        std::string child = n;
        std::string folder = parent_of(n);
        while (folder != "/" && !facts.exists(folder)) {
            child = folder;
            folder = parent_of(folder);
        }
        if (folder == "/" || !facts.dir(folder) || inside_any(folder, roots) || inside_any(folder, hidden)) continue;
        const std::string name = child.substr(folder.size() + 1);
        auto it = std::find_if(out.begin(), out.end(), [&](const RebuiltFolder& f) { return f.folder == folder; });
        if (it == out.end()) out.push_back({folder, {name}});
        else it->left_out.insert(name);
    }
    // A folder inside a left-out entry is not seen at all.
    std::vector<RebuiltFolder> seen;
    for (const auto& f : out) {
        const bool hidden_by_other =
            std::any_of(out.begin(), out.end(), [&](const RebuiltFolder& o) { return in_left_out(f.folder, o); });
        if (!hidden_by_other) seen.push_back(f);
    }
    out = std::move(seen);
    // Outer folders first: an inner one is rebuilt over the entry bound back.
    std::sort(out.begin(), out.end(),
              [](const RebuiltFolder& a, const RebuiltFolder& b) { return a.folder.size() < b.folder.size(); });
    return out;
}

// A folder holding denied paths, mounted as an overlay of itself under
// `layer`, and the mounts found below it on the real folder, bound again
// over the overlay (which shows the folder's own file system alone).
// `inner`: the folders below it that hold denied paths as well, whose
// names its layer takes out too (one overlay where each would cost one).
struct LayeredFolder {
    std::string folder;
    MaskLayer layer;
    std::vector<std::string> mounts;
    std::vector<std::string> inner;
};

MaskedKind kind_of(const std::string& path, PathFacts& facts) {
    if (!facts.exists(path)) return MaskedKind::Missing;
    return facts.dir(path) ? MaskedKind::Folder : MaskedKind::File;
}

bool strictly_inside(const std::string& p, const std::string& root) { return p != root && is_inside(p, root); }

// True when `inner`, below `outer`, can be covered by `outer`'s layer:
// every folder from below `outer` down to `inner` is a folder there (not a
// link, which the layer's folder would replace) and no mount point (the
// overlay shows `outer`'s own file system, and the mount bound again over
// it would show the names), and no folder in between is rebuilt (it would
// bind the real entries back over the layer's).
bool coverable_from(const std::string& outer, const std::string& inner, const std::vector<std::string>& points,
                    const std::vector<RebuiltFolder>& rebuilt, PathFacts& facts) {
    for (std::string p = inner; strictly_inside(p, outer); p = parent_of(p)) {
        const struct stat* st = facts.entry(p);
        if (!st || !S_ISDIR(st->st_mode)) return false;
        if (std::find(points.begin(), points.end(), p) != points.end()) return false;
        if (std::any_of(rebuilt.begin(), rebuilt.end(), [&](const RebuiltFolder& r) { return r.folder == p; }))
            return false;
    }
    return true;
}

// The folders of `rebuilt` that get a layer. A folder where a mount of the
// run would need a mount point made under a denied name (a read-only
// overlay makes none) is rebuilt instead. A folder below another that gets
// a layer is covered by that one's layer where it can be.
std::vector<LayeredFolder> layered_folders(const WrapPlan& plan, const std::vector<RebuiltFolder>& rebuilt,
                                           const std::vector<std::string>& targets, PathFacts& facts) {
    std::vector<LayeredFolder> out;
    if (!plan.mask_layer) return out;
    std::vector<const RebuiltFolder*> candidates;
    std::vector<RebuiltFolder> left;  // rebuilt whatever the layers give
    for (const auto& f : rebuilt) {
        const bool target_inside =
            std::any_of(targets.begin(), targets.end(), [&](const std::string& t) { return in_left_out(t, f); });
        // The overlay opens the folder as the user: one they may not read
        // is rebuilt (its listing then holds nothing to bind back).
        if (target_inside || ::access(f.folder.c_str(), R_OK | X_OK) != 0)
            left.push_back(f);
        else
            candidates.push_back(&f);
    }
    if (candidates.empty()) return out;
    const auto points = current_mount_points();
    // Groups, outer folders first (as `rebuilt` is sorted): a folder joins
    // the deepest group that holds it when that one's layer can cover it.
    struct Group {
        std::string folder;
        std::vector<MaskedName> names;
        std::vector<const RebuiltFolder*> members;  // the group's own folder first
    };
    std::vector<Group> groups;
    for (const RebuiltFolder* f : candidates) {
        Group* holder = nullptr;
        for (auto& g : groups) {
            if (strictly_inside(f->folder, g.folder) && (!holder || g.folder.size() > holder->folder.size()))
                holder = &g;
        }
        if (!holder || !coverable_from(holder->folder, f->folder, points, left, facts)) {
            groups.push_back({f->folder, {}, {}});
            holder = &groups.back();
        }
        const std::string rel = f->folder == holder->folder ? "" : f->folder.substr(holder->folder.size() + 1) + "/";
        for (const auto& name : f->left_out)
            holder->names.push_back({rel + name, kind_of(f->folder + "/" + name, facts)});
        holder->members.push_back(f);
    }
    const auto ask = [&](const RebuiltFolder& f, const std::vector<MaskedName>& names, std::vector<std::string> inner) {
        if (auto layer = plan.mask_layer(f.folder, names))
            out.push_back({f.folder, std::move(*layer), {}, std::move(inner)});
    };
    for (const auto& g : groups) {
        std::vector<std::string> inner;
        for (std::size_t i = 1; i < g.members.size(); ++i) inner.push_back(g.members[i]->folder);
        if (inner.empty()) {
            ask(*g.members.front(), g.names, {});
            continue;
        }
        const std::size_t before = out.size();
        ask(*g.members.front(), g.names, inner);
        if (out.size() != before) continue;
        // No layer for the whole group: a layer of its own for each folder.
        for (const RebuiltFolder* f : g.members) {
            std::vector<MaskedName> names;
            for (const auto& name : f->left_out) names.push_back({name, kind_of(f->folder + "/" + name, facts)});
            ask(*f, names, {});
        }
    }
    std::sort(out.begin(), out.end(),
              [](const LayeredFolder& a, const LayeredFolder& b) { return a.folder.size() < b.folder.size(); });
    // Each mount below a layered folder is bound after the deepest layered
    // folder that holds it, unless an outer one of them binds it with its
    // own (binds take what is mounted below them) or a layer takes it out.
    std::vector<std::string> taken;
    for (const auto& l : out)
        for (const auto& n : l.layer.names) taken.push_back(l.folder + "/" + n.name);
    for (const auto& m : points) {
        LayeredFolder* holder = nullptr;
        for (auto& l : out) {
            if (strictly_inside(m, l.folder) && (!holder || l.folder.size() > holder->folder.size())) holder = &l;
        }
        if (!holder) continue;
        const bool taken_out =
            std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return is_inside(m, t); });
        const bool under_other = std::any_of(points.begin(), points.end(), [&](const std::string& o) {
            return strictly_inside(o, holder->folder) && strictly_inside(m, o);
        });
        if (!taken_out && !under_other &&
            std::find(holder->mounts.begin(), holder->mounts.end(), m) == holder->mounts.end())
            holder->mounts.push_back(m);
    }
    for (auto& l : out) std::sort(l.mounts.begin(), l.mounts.end());
    return out;
}

void add_rebuilt_folder(std::vector<std::string>& a, const RebuiltFolder& f) {
    a.insert(a.end(), {"--tmpfs", f.folder});
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(f.folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (f.left_out.contains(name)) continue;
        const std::string path = f.folder + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            std::error_code link_ec;
            const auto target = fs::read_symlink(path, link_ec);
            if (!link_ec) a.insert(a.end(), {"--symlink", target.string(), path});
            continue;
        }
        // An entry removed before bwrap mounts it is left out, not an error.
        a.insert(a.end(), {"--ro-bind-try", path, path});
    }
}

}  // namespace

std::vector<std::string> default_write_paths(const std::string& tmpdir) {
    const std::string home = home_directory();
    const std::string base = home == "/" ? "" : home;
    return {"/dev/stdout",        "/dev/stderr", "/dev/null",          "/dev/tty",           "/dev/dtracehelper",
            "/dev/autofs_nowait", tmpdir,        base + "/.npm/_logs", base + "/.orvo/debug"};
}

EffectiveRestrictions merge_restrictions(const std::optional<SandboxConfig>& custom,
                                         const std::optional<SandboxConfig>& manager,
                                         std::optional<std::uint16_t> http_port,
                                         std::optional<std::uint16_t> socks_port, const std::string& tmpdir) {
    EffectiveRestrictions r;
    const SandboxConfig* lists = custom ? &*custom : manager ? &*manager : nullptr;
    if (lists) {
        r.read_deny = stripped(lists->deny_read);
        r.write_deny = stripped(lists->deny_write);
    }
    r.write_allow = default_write_paths(tmpdir);
    if (lists) {
        for (auto& p : stripped(lists->allow_write)) r.write_allow.push_back(std::move(p));
    }
    r.network_restricted =
        manager.has_value() || (custom && (!custom->allowed_domains.empty() || !custom->denied_domains.empty()));
    if (r.network_restricted) {
        r.http_proxy_port = http_port;
        r.socks_proxy_port = socks_port;
    }
    if (custom && custom->allowed_unix_sockets)
        r.allowed_unix_sockets = custom->allowed_unix_sockets;
    else if (manager)
        r.allowed_unix_sockets = manager->allowed_unix_sockets;
    r.allow_all_unix_sockets = pick_flag(custom, manager, &SandboxConfig::allow_all_unix_sockets);
    r.allow_local_binding = pick_flag(custom, manager, &SandboxConfig::allow_local_binding);
    r.allow_pty = pick_flag(custom, manager, &SandboxConfig::allow_pty);
    r.weaker_network_isolation = pick_flag(custom, manager, &SandboxConfig::weaker_network_isolation);
    r.allow_git_config = manager && manager->allow_git_config.value_or(false);
    // The command's own lists, then the manager's; denied ones are tried first.
    for (const SandboxConfig* c : {custom ? &*custom : nullptr, manager ? &*manager : nullptr}) {
        if (!c) continue;
        r.denied_domains.insert(r.denied_domains.end(), c->denied_domains.begin(), c->denied_domains.end());
        r.allowed_domains.insert(r.allowed_domains.end(), c->allowed_domains.begin(), c->allowed_domains.end());
    }
    return r;
}

std::vector<std::string> sandbox_environment(const std::string& tmpdir, std::optional<std::uint16_t> http,
                                             std::optional<std::uint16_t> socks) {
    std::vector<std::string> env = {"SANDBOX_RUNTIME=1", "TMPDIR=" + tmpdir};
    if (http || socks) {
        env.push_back("NO_PROXY=" + std::string(kNoProxyHosts));
        env.push_back("no_proxy=" + std::string(kNoProxyHosts));
    }
    if (http) {
        const std::string h = std::to_string(*http);
        for (std::string_view name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
            env.push_back(std::string(name) + "=http://localhost:" + h);
        }
    }
    if (socks) {
        const std::string s = std::to_string(*socks);
        env.push_back("ALL_PROXY=socks5h://localhost:" + s);
        env.push_back("all_proxy=socks5h://localhost:" + s);
        env.push_back("GIT_SSH_COMMAND=ssh -o ProxyCommand='nc -X 5 -x localhost:" + s + " %h %p'");
        env.push_back("FTP_PROXY=socks5h://localhost:" + s);
        env.push_back("ftp_proxy=socks5h://localhost:" + s);
        env.push_back("RSYNC_PROXY=localhost:" + s);
        const std::string docker = http ? std::to_string(*http) : s;
        env.push_back("DOCKER_HTTP_PROXY=http://localhost:" + docker);
        env.push_back("DOCKER_HTTPS_PROXY=http://localhost:" + docker);
        if (http) {
            env.push_back("CLOUDSDK_PROXY_TYPE=https");
            env.push_back("CLOUDSDK_PROXY_ADDRESS=localhost");
            env.push_back("CLOUDSDK_PROXY_PORT=" + std::to_string(*http));
        }
        env.push_back("GRPC_PROXY=socks5h://localhost:" + s);
        env.push_back("grpc_proxy=socks5h://localhost:" + s);
    }
    return env;
}

std::string shell_quote(std::string_view word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("+,-./=_").find(c) != std::string_view::npos;
    });
    if (plain) return std::string(word);
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else if (c == '!')
            out += "'\\!'";
        else
            out += c;
    }
    out += "'";
    return out;
}

std::vector<std::string> protected_paths_in_roots(const std::vector<std::string>& roots,
                                                  const std::vector<std::string>& deny, bool allow_git_config) {
    std::set<std::string> out;
    std::vector<std::regex> globs;
    std::vector<std::string> literal;
    for (const auto& d : deny) {
        const std::string n = normalize_path_for_sandbox(d);
        if (contains_glob_chars(n)) {
            if (auto re = compile_glob(n)) globs.push_back(std::move(*re));
        } else {
            literal.push_back(n);
        }
    }
    for (const auto& root : roots) {
        for (const auto& l : literal) {
            if (is_inside(l, root) && exists_no_follow(l)) out.insert(l);
        }
        if (!is_dir(root)) continue;
        auto consider = [&](const std::string& path, const std::string& name, bool dir) {
            for (const auto& re : globs) {
                if (std::regex_match(path, re)) {
                    out.insert(path);
                    return false;
                }
            }
            if (!dir) {
                if (std::find(std::begin(kDangerousFiles), std::end(kDangerousFiles), name) !=
                    std::end(kDangerousFiles)) {
                    out.insert(path);
                }
                return false;
            }
            if (std::find(std::begin(kDangerousDirs), std::end(kDangerousDirs), name) != std::end(kDangerousDirs)) {
                out.insert(path);
                return false;
            }
            if (name == ".git") {
                if (exists_no_follow(path + "/hooks")) out.insert(path + "/hooks");
                if (!allow_git_config && exists_no_follow(path + "/config")) out.insert(path + "/config");
                return false;
            }
            if (name == ".orvo") {
                for (const char* sub : {"/commands", "/agents"}) {
                    if (exists_no_follow(path + sub)) out.insert(path + sub);
                }
            }
            return true;
        };
        // The root's own entry counts as well (a root that is a project's .git).
        const std::string root_name = fs::path(root).filename().string();
        if (!consider(root, root_name, true)) continue;
        std::size_t budget = kMaxWalkEntries;
        walk(root, budget, consider);
    }
    return {out.begin(), out.end()};
}

std::vector<std::string> build_bwrap_arguments(const WrapPlan& plan) {
    const auto& r = plan.restrictions;
    PathFacts facts;
    // No --new-session: the launcher leaves the caller's process group and
    // terminal first.
    std::vector<std::string> a = {"--die-with-parent", "--unshare-user-try", "--unshare-pid",
                                  "--unshare-ipc",     "--unshare-uts",      "--unshare-cgroup-try"};
    if (r.network_restricted) a.push_back("--unshare-net");
    for (const char* s : {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"}) a.push_back(s);
    // No terminals: an empty folder over /dev/pts that its mode keeps
    // unwritable. A remount read-only
    // would cost bwrap one more read of the whole mount table; whatever a
    // command that changes the mode makes there is no device (the mount
    // carries nodev), as anywhere else in bwrap's writable /dev.
    if (!r.allow_pty) a.insert(a.end(), {"--perms", "0555", "--tmpfs", "/dev/pts"});
    // Writable roots: the defaults outside /dev (bwrap's /dev is private and
    // writable as it is) and the allowed paths that exist. A path given
    // under /dev stays there when normalised (a link leading out is kept as
    // given), so it is left out before it is resolved.
    const auto under_dev = [](std::string_view p) { return starts_with(p, "/dev/") || p == "/dev"; };
    std::vector<std::string> roots;
    for (const auto& w : r.write_allow) {
        if (under_dev(w)) continue;
        const std::string n = normalize_path_for_sandbox(w);
        if (under_dev(n) || n.empty()) continue;
        if (!facts.exists(n)) continue;
        if (std::find(roots.begin(), roots.end(), n) != roots.end()) continue;
        roots.push_back(n);
    }
    // The folders holding denied paths come first, so that everything
    // below mounts over them: each is an overlay of itself under a layer
    // that takes the denied names out, or else rebuilt (writable until the
    // end, like the hidden ones) with every other entry bound back.
    std::vector<std::string> read_deny;
    read_deny.reserve(r.read_deny.size());
    // An absolute path normalises to itself when it is not there (most of
    // the secret stores listed are not), or when it is no link and its
    // folder resolves to itself: many share their folder, resolved once.
    const auto as_given = [&](const std::string& d) {
        if (d.empty() || d.front() != '/' || contains_glob_chars(d)) return false;
        const struct stat* st = facts.entry(d);
        if (!st) return true;
        if (S_ISLNK(st->st_mode)) return false;
        const std::string folder = parent_of(d);
        const std::string name = d.substr(folder == "/" ? 1 : folder.size() + 1);
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
        const std::string* real = facts.real(folder);
        return real && *real == folder;
    };
    // A path named twice (the caller's list and ours both hold the home
    // folder's secret stores) is looked at and mounted once.
    std::unordered_set<std::string> normalised;
    for (const auto& d : r.read_deny) {
        std::string n = as_given(d) ? d : normalize_path_for_sandbox(d);
        if (normalised.insert(n).second) read_deny.push_back(std::move(n));
    }
    const auto all_rebuilt = folders_to_rebuild(read_deny, roots, plan.hidden_dirs, facts);
    std::vector<std::string> targets = roots;
    targets.insert(targets.end(), plan.visible.begin(), plan.visible.end());
    targets.insert(targets.end(), plan.hidden_dirs.begin(), plan.hidden_dirs.end());
    if (!plan.endpoint_root.empty()) targets.push_back(plan.endpoint_root);
    if (!plan.endpoint_dir.empty() && plan.endpoint_fd < 0) targets.push_back(plan.endpoint_dir);
    const auto layered = layered_folders(plan, all_rebuilt, targets, facts);
    std::vector<RebuiltFolder> rebuilt;
    for (const auto& f : all_rebuilt) {
        const auto it =
            std::find_if(layered.begin(), layered.end(), [&](const LayeredFolder& l) { return l.folder == f.folder; });
        if (it == layered.end()) {
            // One covered by an outer folder's layer needs nothing more.
            const bool covered_by_layer = std::any_of(layered.begin(), layered.end(), [&](const LayeredFolder& l) {
                return std::find(l.inner.begin(), l.inner.end(), f.folder) != l.inner.end();
            });
            if (covered_by_layer) continue;
            add_rebuilt_folder(a, f);
            rebuilt.push_back(f);
            continue;
        }
        a.insert(a.end(), {"--overlay-src", f.folder, "--overlay-src", it->layer.path, "--ro-overlay", f.folder});
        for (const auto& m : it->mounts) a.insert(a.end(), {"--ro-bind-try", m, m});
    }
    // A denied name that a layer takes out needs no mount of its own, nor
    // does anything below it: the path or one of its folders is taken.
    std::unordered_set<std::string> taken;
    for (const auto& l : layered)
        for (const auto& n : l.layer.names) taken.insert(l.folder + "/" + n.name);
    const auto taken_out = [&](const std::string& p) {
        std::string q = p;
        while (!taken.empty() && !q.empty()) {
            if (taken.contains(q)) return true;
            const auto slash = q.rfind('/');
            if (slash == 0 || slash == std::string::npos) break;
            q.resize(slash);
        }
        return false;
    };
    // Hidden folders next, writable until the end, so that the binds
    // below can make their mount points inside them.
    // A folder inside another hidden one is hidden with it: one empty
    // folder over the outer one covers both.
    std::vector<std::string> hidden;
    std::vector<std::size_t> hidden_at;  // where each one's tmpfs is
    for (const auto& h : plan.hidden_dirs) {
        if (h.empty() || h == "/" || !facts.dir(h)) continue;
        const bool inside_other = std::any_of(
            plan.hidden_dirs.begin(), plan.hidden_dirs.end(),
            [&](const std::string& o) { return o != h && !o.empty() && o != "/" && is_inside(h, o) && facts.dir(o); });
        if (inside_other || std::find(hidden.begin(), hidden.end(), h) != hidden.end()) continue;
        hidden.push_back(h);
        hidden_at.push_back(a.size());
        a.insert(a.end(), {"--tmpfs", h});
    }
    const auto in_hidden = [&](const std::string& p) {
        return std::any_of(hidden.begin(), hidden.end(), [&](const std::string& h) { return is_inside(p, h); });
    };
    for (const auto& root : roots) {
        a.insert(a.end(), {"--bind-try", root, root});
    }
    for (const auto& v : plan.visible) {
        if (facts.exists(v)) a.insert(a.end(), {"--ro-bind", v, v});
    }
    // Inside a hidden folder only what was bound back needs covering.
    const auto covered = [&](const std::string& p) {
        const auto in = [&](const std::vector<std::string>& list) {
            return std::any_of(list.begin(), list.end(), [&](const std::string& x) { return is_inside(p, x); });
        };
        return in(hidden) && !in(roots) && !in(plan.visible);
    };
    for (const auto& p : protected_paths_in_roots(roots, r.write_deny, r.allow_git_config)) {
        a.insert(a.end(), {"--ro-bind", p, p});
    }
    // A denied glob inside a write root keeps its whole folder read-only,
    // names made there later included.
    for (const auto& d : r.write_deny) {
        const std::string n = normalize_path_for_sandbox(d);
        if (!contains_glob_chars(n)) continue;
        const std::string folder = glob_folder(n);
        const bool in_root =
            std::any_of(roots.begin(), roots.end(), [&](const std::string& root) { return is_inside(folder, root); });
        if (in_root && folder != "/" && facts.dir(folder)) a.insert(a.end(), {"--ro-bind", folder, folder});
    }
    for (std::string t : read_deny) {
        if (contains_glob_chars(t)) t = glob_folder(t);
        if (t.empty() || t == "/" || covered(t) || taken_out(t) || !facts.exists(t)) continue;
        if (facts.dir(t))
            a.insert(a.end(), {"--tmpfs", t, "--remount-ro", t});
        else
            a.insert(a.end(), {"--ro-bind", "/dev/null", t});
    }
    if (!plan.endpoint_root.empty()) {
        // Every other command's endpoints are hidden, and this one's too when
        // the launcher reaches it through a descriptor; else it is bound
        // back, and the remount comes after the bind, which needs its mount
        // point made in the empty folder. In a hidden folder they are hidden
        // already.
        const bool hidden_root = in_hidden(plan.endpoint_root);
        const bool bound = !plan.endpoint_dir.empty() && plan.endpoint_fd < 0;
        if (!bound) {
            if (!hidden_root) a.insert(a.end(), {"--perms", "0555", "--tmpfs", plan.endpoint_root});
        } else if (hidden_root) {
            a.insert(a.end(), {"--ro-bind", plan.endpoint_dir, plan.endpoint_dir});
        } else {
            a.insert(a.end(), {"--tmpfs", plan.endpoint_root, "--ro-bind", plan.endpoint_dir, plan.endpoint_dir,
                               "--remount-ro", plan.endpoint_root});
        }
    }
    // A hidden folder with nothing mounted inside is made unwritable by its
    // mode alone: the remount would cost bwrap one more read of the whole
    // mount table. The command owns that empty folder and could change its
    // mode, but what it then writes stays in the sandbox's own memory and is
    // gone with it; nothing reaches the hidden folder on disk. The last
    // first, so that the places of the others hold.
    std::vector<std::string> remounts;
    for (std::size_t i = hidden.size(); i-- > 0;) {
        const std::string& h = hidden[i];
        const bool inside = std::any_of(a.begin() + static_cast<std::ptrdiff_t>(hidden_at[i]) + 2, a.end(),
                                        [&](const std::string& w) { return strictly_inside(w, h); });
        if (inside)
            remounts.push_back(h);
        else
            a.insert(a.begin() + static_cast<std::ptrdiff_t>(hidden_at[i]), {"--perms", "0555"});
    }
    for (auto it = remounts.rbegin(); it != remounts.rend(); ++it) a.insert(a.end(), {"--remount-ro", *it});
    for (const auto& f : rebuilt) a.insert(a.end(), {"--remount-ro", f.folder});
    if (!plan.cwd.empty()) a.insert(a.end(), {"--chdir", plan.cwd});
    a.insert(a.end(), {"--cap-drop", "ALL", "--", plan.launcher});
    if (plan.endpoint_fd >= 0) a.insert(a.end(), {"--endpoint-fd", std::to_string(plan.endpoint_fd)});
    if (r.http_proxy_port && !plan.http_socket.empty()) {
        a.insert(a.end(), {"--listen", "127.0.0.1:" + std::to_string(*r.http_proxy_port) + "=" + plan.http_socket});
    }
    if (r.socks_proxy_port && !plan.socks_socket.empty()) {
        a.insert(a.end(), {"--listen", "127.0.0.1:" + std::to_string(*r.socks_proxy_port) + "=" + plan.socks_socket});
    }
    if (!plan.report_socket.empty()) a.insert(a.end(), {"--report", plan.report_socket, "--tag", plan.tag});
    // Unix sockets: all, only the listed paths, or none.
    if (!r.allow_all_unix_sockets) {
        if (r.allowed_unix_sockets && !r.allowed_unix_sockets->empty()) {
            for (const auto& p : *r.allowed_unix_sockets)
                a.insert(a.end(), {"--allow-unix", normalize_path_for_sandbox(p)});
        } else {
            a.push_back("--deny-unix");
        }
    }
    a.push_back("--");
    if (plan.program.empty())
        a.insert(a.end(), {plan.shell, "-c", plan.command});
    else
        a.insert(a.end(), plan.program.begin(), plan.program.end());
    return a;
}

std::string join_command_line(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += shell_quote(w);
    }
    return out;
}

}  // namespace orvo::sandbox
