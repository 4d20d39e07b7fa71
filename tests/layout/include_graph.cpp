/*
 * Builds include graphs from the text of the sources with regular expressions, so no compiler or
 * preprocessor runs and includes inside an #if count like the others. One pass lists the files
 * below the root, a second reads their includes, and a third turns those into edges between files,
 * folders and top folders. The cycle search works on plain maps of names, so it serves each of
 * these graphs alike. The header chain and the CMake lists are read from disk separately and share
 * no state with the graph.
 */
#include "layout/include_graph.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <tuple>

namespace orvo::layout {
namespace fs = std::filesystem;

namespace {

std::string without_extension(const fs::path& rel) { return (rel.parent_path() / rel.stem()).generic_string(); }

// A name without a slash comes back whole, since find then gives npos: "server/http" and "server"
// both give "server".
std::string top_of(const std::string& folder) { return folder.substr(0, folder.find('/')); }

// "ai" and "ai/providers": a folder and the subfolders of its own concept.
bool nested(const std::string& a, const std::string& b) {
    // The shorter name is taken as the outer one, so the order of the arguments does not matter.
    // The slash test keeps "ai" and "aim" apart, and equal names are not nested.
    const auto& [outer, inner] = a.size() < b.size() ? std::tie(a, b) : std::tie(b, a);
    return inner.starts_with(outer) && inner.size() > outer.size() && inner[outer.size()] == '/';
}

}  // namespace

IncludeGraph read_include_graph(const fs::path& root) {
    // The anchor at the line's start keeps out commented-out includes, and the quotes keep out
    // <...> ones.
    static const std::regex include_line(R"re(^\s*#\s*include\s+"([^"]+)")re");
    std::vector<fs::path> sources;
    std::set<std::string> known;  // every file below root, relative
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".hpp" && ext != ".cpp") continue;
        auto rel = fs::relative(entry.path(), root);
        sources.push_back(rel);
        known.insert(rel.generic_string());
    }
    // Each file's includes of files below root.
    std::map<std::string, std::vector<std::string>> includes;
    // This needs the complete set of known files, so it cannot be merged with the walk above. An
    // include counts only when spelled as the path from the root.
    for (const auto& rel : sources) {
        std::ifstream in(root / rel);
        std::string line;
        std::smatch m;
        auto& list = includes[rel.generic_string()];
        while (std::getline(in, line)) {
            if (std::regex_search(line, m, include_line) && known.contains(m[1].str())) list.push_back(m[1].str());
        }
    }
    auto includes_file = [&](const std::string& from, const std::string& to) {
        const auto& list = includes[from];
        return std::find(list.begin(), list.end(), to) != list.end();
    };
    IncludeGraph g;
    for (const auto& rel : sources) {
        const std::string folder = rel.parent_path().generic_string();
        const std::string node = without_extension(rel);
        // Creates the node even when no edge follows, so a file without includes is still in the
        // graph.
        g.files[node];
        if (!folder.empty()) {
            g.folders[folder];
            g.top_folders[top_of(folder)];
        }
        const std::string own_header = node + ".h";
        for (const auto& target : includes[rel.generic_string()]) {
            const fs::path target_rel(target);
            const std::string target_node = without_extension(target_rel);
            // A source may use a detail header that is itself built on the
            // source's own header (http_server.cpp and its server_core.h).
            const bool detail = rel.extension() == ".cpp" && includes_file(target, own_header);
            // Only the file edge is dropped for a detail header; the folder edges below are still
            // recorded.
            if (target_node != node && !detail) g.files[node].insert(target_node);
            const std::string target_folder = target_rel.parent_path().generic_string();
            if (folder.empty() || target_folder.empty()) continue;
            if (target_folder != folder && !nested(folder, target_folder)) g.folders[folder].insert(target_folder);
            // "server/http" including "server/agents" gives a folder edge but no top folder edge.
            if (top_of(target_folder) != top_of(folder)) g.top_folders[top_of(folder)].insert(top_of(target_folder));
        }
    }
    return g;
}

std::vector<std::string> header_include_chain(const fs::path& root, const std::string& header,
                                              const std::string& target) {
    static const std::regex include_line(R"re(^\s*#\s*include\s+"([^"]+)")re");
    // Breadth first from `header`, each header read once; `came_from` leads back.
    std::map<std::string, std::string> came_from{{header, ""}};
    std::vector<std::string> frontier{header};
    while (!frontier.empty()) {
        std::vector<std::string> next;
        for (const auto& file : frontier) {
            if (file == target) {
                std::vector<std::string> chain;
                for (std::string at = file; !at.empty(); at = came_from[at]) chain.push_back(at);
                std::reverse(chain.begin(), chain.end());
                return chain;
            }
            std::ifstream in(root / file);
            std::string line;
            std::smatch m;
            while (std::getline(in, line)) {
                if (!std::regex_search(line, m, include_line)) continue;
                const std::string included = m[1].str();
                const bool header_file = included.ends_with(".h") || included.ends_with(".hpp");
                // Skipping headers already in came_from ends include loops and keeps the first,
                // shortest way to each.
                if (!header_file || came_from.contains(included) || !fs::is_regular_file(root / included)) continue;
                came_from[included] = file;
                next.push_back(included);
            }
        }
        frontier = std::move(next);
    }
    return {};
}

std::map<std::string, std::set<std::string>> declared_folder_deps(const fs::path& root) {
    static const std::regex library_call(R"re(orvo_library\(\s*([a-z_]+)([^)]*)\))re");
    static const std::regex library_name(R"re(\borvo_([a-z_]+)\b)re");
    std::map<std::string, std::set<std::string>> deps;
    for (const auto& entry : fs::directory_iterator(root)) {
        const auto cmake = entry.path() / "CMakeLists.txt";
        if (!entry.is_directory() || !fs::exists(cmake)) continue;
        std::ifstream in(cmake);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::smatch call;
        if (!std::regex_search(text, call, library_call)) continue;
        // Made before any name is added, so a library that declares no dependencies is listed with
        // an empty set.
        auto& list = deps[call[1].str()];
        const std::string args = call[2].str();
        for (std::sregex_iterator it(args.begin(), args.end(), library_name), end; it != end; ++it) {
            if ((*it)[1].str() != call[1].str()) list.insert((*it)[1].str());
        }
    }
    return deps;
}

std::vector<std::string> find_cycle(const std::map<std::string, std::set<std::string>>& graph) {
    // Open nodes are on the current path, Done ones are fully explored without a cycle. None must
    // stay first, because mark[v] gives a new node the value zero.
    enum class Mark { None, Open, Done };
    std::map<std::string, Mark> mark;
    std::vector<std::string> path;
    std::vector<std::string> cycle;
    std::function<bool(const std::string&)> visit = [&](const std::string& u) {
        mark[u] = Mark::Open;
        path.push_back(u);
        // A node that is only included by others may have no entry of its own; it counts as one
        // without edges.
        if (auto it = graph.find(u); it != graph.end()) {
            for (const auto& v : it->second) {
                if (v == u) continue;
                if (mark[v] == Mark::Open) {
                    auto start = std::find(path.begin(), path.end(), v);
                    // The path may lead into the loop from outside, so the part before v is cut:
                    // with a -> b -> c -> b the path is a, b, c and the cycle b, c, b.
                    cycle.assign(start, path.end());
                    cycle.push_back(v);
                    return true;
                }
                if (mark[v] == Mark::None && visit(v)) return true;
            }
        }
        path.pop_back();
        mark[u] = Mark::Done;
        return false;
    };
    // The map's sorted order makes the reported cycle the same on each run over the same graph.
    for (const auto& [node, _] : graph) {
        if (mark[node] == Mark::None && visit(node)) return cycle;
    }
    return {};
}

}  // namespace orvo::layout
