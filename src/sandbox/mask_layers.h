#pragma once
// Read-only overlay layers that take names out of a folder for a sandboxed
// run. A folder that holds denied paths is mounted as an overlay of itself
// under a small layer of ours: a whiteout for each denied name that does
// not exist (it stays absent whatever is made there during the run), an
// empty file for a denied file and an empty opaque folder for a denied
// folder. The layer decides the name, not a mount at it, so a rename over
// the name on the real folder shows nothing either; every other entry is
// the real folder's, live, at the cost of one mount.
//
// Layers are kept for the life of the object and made again when one no
// longer is as it was made (a cleaner of temporary folders removed an
// entry): the kernel reports each change in a layer's folders, or, where
// it cannot, each entry is looked at again. They live in a private folder outside the folders they cover
// (layers of one overlay may not overlap).
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvo::sandbox {

class FolderChanges;

enum class MaskedKind { Missing, File, Folder };

struct MaskedName {
    std::string name;  // one entry of the folder
    MaskedKind kind;
    bool operator==(const MaskedName&) const = default;
};

struct MaskLayer {
    std::string path;
    // As made: a folder is made absent where the layer's file system keeps
    // no opaque mark.
    std::vector<MaskedName> names;
};

class MaskLayers {
public:
    // Makes a private folder (0700, a new name with our process id) in
    // `parent`, first removing the ones there of processes that have ended;
    // none when that fails.
    static std::unique_ptr<MaskLayers> create(const std::filesystem::path& parent);
    // The folder for layers: XDG_RUNTIME_DIR when it is a private folder of
    // ours, else the system's temporary folder.
    static std::filesystem::path default_parent();
    ~MaskLayers();
    MaskLayers(const MaskLayers&) = delete;
    MaskLayers& operator=(const MaskLayers&) = delete;

    // The layer that takes `names` out of `folder`, made on the first ask;
    // none when it cannot be made or would overlap the folder.
    std::optional<MaskLayer> layer_for(const std::string& folder, const std::vector<MaskedName>& names);
    // The same, where a name may also be a path below `folder`
    // ("ssl/private"): each folder on the way is made in the layer as a
    // plain folder with the real one's mode, which the overlay merges with
    // the real one, so that one overlay covers the denied names of several
    // nested folders. None when a folder on the way is not a folder (a link
    // say) on the real side, or a name is also a folder on the way of
    // another.
    std::optional<MaskLayer> layer_for_tree(const std::string& folder, const std::vector<MaskedName>& names);

    const std::filesystem::path& path() const { return base_; }

private:
    explicit MaskLayers(std::filesystem::path base);
    struct Entry {
        std::string path;
        ino_t inode;
        timespec changed;
    };
    struct Made {
        MaskLayer layer;
        std::vector<Entry> entries;  // the layer's folder and each name
        std::vector<std::string> folders;  // the layer's folder and those on the way to nested names
        // The folders' watches (none: each entry is looked at instead), and
        // whether one reported a change.
        std::vector<int> watches;
        bool changed = false;
    };
    std::optional<MaskLayer> layer_of(const std::string& folder, const std::vector<MaskedName>& names);
    std::optional<Made> make(const std::string& folder, const std::vector<MaskedName>& names);
    static bool unchanged(const Made& made);
    void watch(Made& made);
    void note_changes();

    std::filesystem::path base_;
    std::unique_ptr<FolderChanges> changes_;
    std::mutex mu_;
    std::map<std::string, Made> made_;
    unsigned next_ = 0;
};

// The mount points of this process's view, as /proc/self/mountinfo gives
// them (octal escapes decoded). The table is read again only when the
// kernel reports a change to it (or this process's mount namespace is
// another one).
std::vector<std::string> current_mount_points();

}  // namespace orvo::sandbox
