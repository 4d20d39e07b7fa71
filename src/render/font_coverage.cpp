#include "render/font_coverage.h"

#include <fontconfig/fontconfig.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "core/utf8.h"
#include "render/xml_text.h"

namespace orvo::render {

namespace fs = std::filesystem;

namespace {

// The faces the typesetter can load: outline fonts in the sfnt formats.
bool loadable_format(const FcChar8* format) {
    if (format == nullptr) return false;
    const std::string_view f(reinterpret_cast<const char*>(format));
    return f == "TrueType" || f == "CFF";
}

// The lexically normal absolute form, symbolic links resolved where the
// path exists.
fs::path real_path(const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::canonical(p, ec);
    return ec ? p.lexically_normal() : real;
}

bool lies_within(const fs::path& file, const fs::path& folder) {
    const fs::path rel = file.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

// Characters that need no glyph: controls, spaces, format marks.
bool needs_no_glyph(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) return true;
    return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

std::string script_name(char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode code = uscript_getScript(static_cast<UChar32>(c), &status);
    const char* name = U_SUCCESS(status) ? uscript_getName(code) : nullptr;
    if (name == nullptr || code == USCRIPT_COMMON || code == USCRIPT_UNKNOWN) return "symbol";
    if (code == USCRIPT_INHERITED) return "combining mark";
    return name;
}

// fontconfig's set-up is not safe to run on two threads at once, whichever
// configuration it builds.
std::mutex fontconfig_setup;

bool east_asian(std::string_view script) {
    return script == "Han" || script == "Hiragana" || script == "Katakana" || script == "Hangul" ||
           script == "Bopomofo";
}

}  // namespace

struct FontCatalog::Faces {
    struct Face {
        fs::path file;
        std::size_t root = 0;          // its folder in roots_
        FcCharSet* charset = nullptr;  // owned
    };
    FcConfig* config = nullptr;
    std::vector<Face> list;

    ~Faces() {
        for (Face& f : list) FcCharSetDestroy(f.charset);
        if (config != nullptr) FcConfigDestroy(config);
    }
};

bool built_in_font_covers(char32_t c) {
    // Basic Latin, Latin-1, Latin Extended-A and B, Greek, Cyrillic, and the
    // general punctuation, currency signs and letter-like symbols around
    // them: what the typesetter's serif, mathematics and monospace faces
    // hold in full.
    return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0x24F) || (c >= 0x370 && c <= 0x3FF) ||
           (c >= 0x400 && c <= 0x4FF) || (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) ||
           (c >= 0x20A0 && c <= 0x20BF) || (c >= 0x2190 && c <= 0x2199) || (c >= 0x2200 && c <= 0x22FF);
}

FontCatalog::FontCatalog(void* config) : faces_(std::make_unique<Faces>()) {
    faces_->config = static_cast<FcConfig*>(config);
    if (faces_->config == nullptr) return;

    // The folders the configuration scans, reduced to those below no other.
    std::vector<fs::path> dirs;
    if (FcStrList* list = FcConfigGetFontDirs(faces_->config)) {
        while (FcChar8* dir = FcStrListNext(list)) {
            const fs::path p = real_path(reinterpret_cast<const char*>(dir));
            std::error_code ec;
            if (fs::is_directory(p, ec)) dirs.push_back(p);
        }
        FcStrListDone(list);
    }
    std::sort(dirs.begin(), dirs.end());
    for (const fs::path& d : dirs) {
        if (std::none_of(roots_.begin(), roots_.end(), [&](const fs::path& r) { return d == r || lies_within(d, r); }))
            roots_.push_back(d);
    }

    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_CHARSET, FC_FONTFORMAT, FC_OUTLINE, nullptr);
    FcFontSet* set = FcFontList(faces_->config, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    if (set == nullptr) return;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* font = set->fonts[i];
        FcChar8* file = nullptr;
        FcChar8* format = nullptr;
        FcCharSet* charset = nullptr;
        FcBool outline = FcFalse;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) continue;
        if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) continue;
        if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch || !loadable_format(format)) continue;
        const fs::path real = real_path(reinterpret_cast<const char*>(file));
        // A file reached only through a link out of the font folders would
        // not be there for the sealed process.
        const auto root =
            std::find_if(roots_.begin(), roots_.end(), [&](const fs::path& r) { return lies_within(real, r); });
        if (root == roots_.end()) continue;
        faces_->list.push_back({real, static_cast<std::size_t>(root - roots_.begin()), FcCharSetCopy(charset)});
    }
    FcFontSetDestroy(set);
    // One order whatever the scan's: by file.
    std::stable_sort(faces_->list.begin(), faces_->list.end(),
                     [](const Faces::Face& a, const Faces::Face& b) { return a.file < b.file; });
}

FontCatalog::~FontCatalog() = default;

std::size_t FontCatalog::face_count() const { return faces_->list.size(); }

std::shared_ptr<const FontCatalog> FontCatalog::system() {
    std::lock_guard lock(fontconfig_setup);
    return std::shared_ptr<const FontCatalog>(new FontCatalog(FcInitLoadConfigAndFonts()));
}

std::shared_ptr<const FontCatalog> FontCatalog::from_folders(const std::vector<fs::path>& folders) {
    std::lock_guard lock(fontconfig_setup);
    // A configuration of these folders alone, none of the system's files.
    // The scan's cache goes to a folder of its own, removed once the fonts
    // are loaded, so nothing is left behind in the user's font cache (these
    // folders are often a run's own temporary ones). Without that folder
    // fontconfig still scans, only saying it has nowhere to write.
    std::error_code temp_ec;
    const fs::path temp = fs::temp_directory_path(temp_ec);
    std::string cache = temp_ec ? std::string() : (temp / "orvo-fontconfig-XXXXXX").string();
    if (!cache.empty() && ::mkdtemp(cache.data()) == nullptr) cache.clear();
    std::string xml = "<?xml version=\"1.0\"?><fontconfig>";
    if (!cache.empty()) {
        xml += "<cachedir>";
        append_xml_text(xml, cache);
        xml += "</cachedir>";
    }
    for (const fs::path& f : folders) {
        xml += "<dir>";
        append_xml_text(xml, f.string());
        xml += "</dir>";
    }
    xml += "</fontconfig>";
    FcConfig* config = FcConfigCreate();
    if (config != nullptr &&
        (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse) ||
         !FcConfigBuildFonts(config))) {
        FcConfigDestroy(config);
        config = nullptr;
    }
    if (!cache.empty()) {
        std::error_code ec;
        fs::remove_all(cache, ec);
        if (ec) fmt::print(stderr, "cannot remove the font scan's cache folder {}: {}\n", cache, ec.message());
    }
    return std::shared_ptr<const FontCatalog>(new FontCatalog(config));
}

std::shared_ptr<const FontCatalog> FontCatalog::empty() {
    return std::shared_ptr<const FontCatalog>(new FontCatalog(nullptr));
}

FontChoice FontCatalog::choose(std::string_view text) const {
    // The distinct characters the typesetter's own fonts lack, in order.
    std::vector<char32_t> wanted;
    std::unordered_set<char32_t> seen;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t n = core::decode_utf8_char(text, i, c);
        if (n == 0) {
            ++i;
            continue;
        }
        i += n;
        if (needs_no_glyph(c) || built_in_font_covers(c) || !seen.insert(c).second) continue;
        wanted.push_back(c);
    }

    // Greedy: the face covering the most of what is left, until none adds.
    FontChoice choice;
    std::vector<char32_t> left = wanted;
    std::vector<bool> taken(faces_->list.size(), false);
    while (!left.empty()) {
        std::size_t best = faces_->list.size();
        std::size_t best_count = 0;
        for (std::size_t f = 0; f < faces_->list.size(); ++f) {
            if (taken[f]) continue;
            std::size_t count = 0;
            for (char32_t c : left) count += FcCharSetHasChar(faces_->list[f].charset, c) ? 1 : 0;
            if (count > best_count) {
                best = f;
                best_count = count;
            }
        }
        if (best_count == 0) break;
        taken[best] = true;
        const Faces::Face& face = faces_->list[best];
        if (std::find(choice.files.begin(), choice.files.end(), face.file) == choice.files.end()) {
            choice.files.push_back(face.file);
            choice.file_roots.push_back(face.root);
        }
        std::erase_if(left, [&](char32_t c) { return FcCharSetHasChar(face.charset, c); });
    }

    // What is still left, by script, in document order.
    for (char32_t c : left) {
        std::string script = script_name(c);
        auto it = std::find_if(choice.uncovered.begin(), choice.uncovered.end(),
                               [&](const UncoveredScript& u) { return u.script == script; });
        if (it == choice.uncovered.end()) {
            choice.uncovered.push_back({std::move(script), {}});
            it = std::prev(choice.uncovered.end());
        }
        if (it->sample.size() < 5) it->sample.push_back(c);
    }
    return choice;
}

std::string uncovered_script_warning(const UncoveredScript& uncovered) {
    std::string sample;
    for (char32_t c : uncovered.sample) {
        if (!sample.empty()) sample += ' ';
        core::append_utf8(sample, c);
    }
    const std::string hint = east_asian(uncovered.script)
                                 ? "install a font for Chinese, Japanese and Korean (e.g. the package fonts-noto-cjk)"
                                 : "install a font that covers them";
    return fmt::format(
        "Warning: no font on this machine covers the {} characters of this document ({}); the PDF shows them as "
        "empty boxes. To draw them, {} and convert again.",
        uncovered.script, sample, hint);
}

}  // namespace orvo::render
