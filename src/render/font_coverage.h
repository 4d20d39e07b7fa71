#pragma once
// Which of the machine's fonts a document needs. The typesetter's own fonts
// cover Latin, Greek and Cyrillic text; for every other character the
// catalogue (fontconfig's view of the installed fonts, or of given folders)
// picks a few font files that cover it, and names the scripts whose
// characters no font here covers, so that the answer can say so instead of
// the PDF showing empty boxes.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::render {

// The characters of one script that no font covers.
struct UncoveredScript {
    std::string script;            // the Unicode script's name: "Han", "Arabic", ...
    std::vector<char32_t> sample;  // the first few distinct ones, in document order
};

struct FontChoice {
    std::vector<std::filesystem::path> files;  // each once, in the catalogue's order
    std::vector<std::size_t> file_roots;       // each file's folder in roots(), by index
    std::vector<UncoveredScript> uncovered;    // in order of first appearance
};

class FontCatalog {
public:
    // The fonts fontconfig finds on this machine.
    static std::shared_ptr<const FontCatalog> system();
    // Only the fonts in these folders (and their subfolders).
    static std::shared_ptr<const FontCatalog> from_folders(const std::vector<std::filesystem::path>& folders);
    // No fonts at all: only the typesetter's own draw anything.
    static std::shared_ptr<const FontCatalog> empty();

    ~FontCatalog();
    FontCatalog(const FontCatalog&) = delete;
    FontCatalog& operator=(const FontCatalog&) = delete;

    // The font files `text` (UTF-8; invalid bytes are skipped) needs beyond
    // the typesetter's own fonts, and what none covers.
    FontChoice choose(std::string_view text) const;

    // The folders every listed font lies in (none below another): what a
    // sealed process must see, read-only, to load the chosen files.
    const std::vector<std::filesystem::path>& roots() const { return roots_; }

    std::size_t face_count() const;

private:
    struct Faces;
    explicit FontCatalog(void* config);
    std::unique_ptr<Faces> faces_;
    std::vector<std::filesystem::path> roots_;
};

// Whether the typesetter's own fonts draw `c` (no system font needed).
bool built_in_font_covers(char32_t c);

// The line the answer carries for one script no font covers.
std::string uncovered_script_warning(const UncoveredScript& uncovered);

}  // namespace orvo::render
