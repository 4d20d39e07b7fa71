#pragma once
// The include graph of a source tree: which folders and files include which,
// read from the `#include "folder/file.h"` lines, and the first cycle in it.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvo::layout {

struct IncludeGraph {
    // Folder (path below the root, e.g. "server/http") to the folders its files
    // include; a folder and its own subfolders ("ai", "ai/providers") are one
    // concept, so edges between them are not kept here.
    std::map<std::string, std::set<std::string>> folders;
    // Top folder ("server") to the top folders its files include.
    std::map<std::string, std::set<std::string>> top_folders;
    // File without its extension ("server/chat_run") to the files it includes;
    // a header and its source are one node. A source's include of a detail
    // header that includes the source's own header is not an edge.
    std::map<std::string, std::set<std::string>> files;
};

// Reads every .h, .hpp and .cpp below root. Includes of files that are not
// below root (system and library headers) are not edges.
IncludeGraph read_include_graph(const std::filesystem::path& root);

// Each folder's orvo_library(<folder> DEPS ... PRIVATE_DEPS ...) in
// root/<folder>/CMakeLists.txt: the other folders it names (orvo_<name>).
// Folders without such a call (the program, its tests) are not listed.
std::map<std::string, std::set<std::string>> declared_folder_deps(const std::filesystem::path& root);

// The chain of headers along which `header` (relative to root, e.g.
// "server/agents/agents_service.h") reaches `target` through the includes of
// headers alone, `header` first and `target` last; empty when it does not.
std::vector<std::string> header_include_chain(const std::filesystem::path& root, const std::string& header,
                                              const std::string& target);

// The first cycle found, as the nodes along it with the first repeated at the
// end ("a", "b", "a"); empty when the graph has none. Self edges do not count.
std::vector<std::string> find_cycle(const std::map<std::string, std::set<std::string>>& graph);

}  // namespace orvo::layout
