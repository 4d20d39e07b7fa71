// The convert action: the source read, the renderer asked, the output
// written beside the source only where a write of the file resource may go.
#include "tools/os/convert_document.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "tools/os/produced_files.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Checks document conversion with a fake renderer that puts a short prefix before the source text,
// so an output file can be told from its input without a real PDF engine. The tests write sources
// to a temporary folder, call convert_document with JSON arguments, the renderers and the allowed
// folders, and look at both the answer and the disk. A written file is then followed into the
// process-wide registry, where its id leads back to a path, device and inode. The last test uses a
// small registry of its own, so that it can fill it.
std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

DocumentRenderers fake_pdf() {
    DocumentRenderers r;
    r.markdown_to_pdf = [](std::string_view md) -> PdfResult {
        // The prefix is five bytes, so the five bytes of "# Hi\n" become ten. The view is copied
        // into a string because the result is used after the call.
        RenderedDocument pdf{"%PDF " + std::string(md), {}};
        // A stand-in for a script no font covers.
        if (md.find("\u6587") != std::string_view::npos) pdf.warnings = {"Warning: one", "Warning: two"};
        return pdf;
    };
    return r;
}

TEST(ConvertDocument, RefusalsLeaveNoFile) {
    test::TempDir tmp;
    const auto csv = tmp.write("data.csv", "a,b\n1,2\n");
    // The source exists and a renderer is there, so the refusal rests on the file's type alone.
    auto r = convert_document({{"path", csv.string()}, {"to", "pdf"}}, fake_pdf(), {});
    EXPECT_EQ(r.content,
              "Error converting: pdf converts from .md or .typ (got .csv). Write the document as Markdown first.. The "
              "source document still renders in the Work panel.");
    EXPECT_TRUE(r.is_error);
    EXPECT_FALSE(fs::exists(tmp.path() / "data.pdf"));

    const auto md = tmp.write("report.md", "# Hi\n");
    // Without `to` the target is pdf, and an empty set of renderers cannot make one.
    r = convert_document({{"path", md.string()}}, DocumentRenderers{}, {});
    EXPECT_EQ(r.content,
              "Error converting: PDF rendering is not available in this build. The source document still renders in "
              "the Work panel.");
    EXPECT_FALSE(fs::exists(tmp.path() / "report.pdf"));
    // Target names are matched by case, so "PDF" is not "pdf".
    r = convert_document({{"path", md.string()}, {"to", "PDF"}}, fake_pdf(), {});
    EXPECT_TRUE(r.content.starts_with("Error converting: unsupported target format 'PDF'")) << r.content;

    // A target named in `format` is refused, never turned into a PDF.
    r = convert_document({{"path", md.string()}, {"format", "docx"}}, fake_pdf(), {});
    // The example in the answer repeats the value that was given, docx, under the right key.
    EXPECT_EQ(r.content,
              "Error: the target format goes in `to`, not `format`. Example: os(resource: \"file\", action: "
              "\"convert\", path: \"/path/report.md\", to: \"docx\")");
    EXPECT_TRUE(r.is_error);
    // Both names are checked: pdf is what the default target would have written, docx is what was
    // asked for.
    EXPECT_FALSE(fs::exists(tmp.path() / "report.pdf"));
    EXPECT_FALSE(fs::exists(tmp.path() / "report.docx"));

    r = convert_document({{"to", "pdf"}}, fake_pdf(), {});
    EXPECT_EQ(r.content,
              "Error: path is required. Example: os(resource: \"file\", action: \"convert\", path: "
              "\"/path/report.md\", to: \"pdf\")");
    r = convert_document({{"path", (tmp.path() / "none.md").string()}}, fake_pdf(), {});
    EXPECT_EQ(r.content, "Error: source file not found: " + (tmp.path() / "none.md").string());
    // A folder with a source's extension gets past the checks of type and existence and fails only
    // when it is read. The reason after the path comes from that read, so just the start is
    // compared.
    fs::create_directories(tmp.path() / "folder.md");
    r = convert_document({{"path", (tmp.path() / "folder.md").string()}}, fake_pdf(), {});
    EXPECT_TRUE(r.content.starts_with("Error reading " + (tmp.path() / "folder.md").string() + ": ")) << r.content;
}

TEST(ConvertDocument, WritesBesideTheSourceWithinTheAgentsFolders) {
    test::TempDir tmp;
    const auto md = tmp.write("proj/report.md", "# Hi\n");
    // An output from an earlier run is in the way and has to be replaced, not refused.
    tmp.write("proj/report.pdf", "old");
    // Only proj is allowed; the folder other, used below, lies beside it and not in it.
    const std::vector<std::string> allowed = {(tmp.path() / "proj").string()};
    auto r = convert_document({{"path", md.string()}}, fake_pdf(), allowed);
    const std::string out = (tmp.path() / "proj/report.pdf").string();
    // Ten bytes: five of prefix and five of source. The output keeps the source's folder and name
    // and changes only the extension.
    EXPECT_EQ(r.content, "Converted " + md.string() + " to " + out + " (10 bytes)");
    EXPECT_FALSE(r.is_error);
    ASSERT_TRUE(r.data);
    EXPECT_EQ(r.data->value("file_path", ""), out);
    EXPECT_EQ(read_all(out), "%PDF # Hi\n");

    // A source outside the agent's folders: its output may not be written.
    const auto other = tmp.write("other/notes.md", "x");
    r = convert_document({{"path", other.string()}}, fake_pdf(), allowed);
    // The refusal is about the write: it is the output beside the source that falls outside the
    // allowed folder.
    EXPECT_TRUE(r.content.starts_with("BLOCKED: cannot write")) << r.content;
    EXPECT_TRUE(r.is_error);
    EXPECT_FALSE(fs::exists(tmp.path() / "other/notes.pdf"));

    // An agent with no allowed folders set is not confined.
    r = convert_document({{"path", other.string()}}, fake_pdf(), {});
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(read_all((tmp.path() / "other/notes.pdf").string()), "%PDF x");
}

// The file is written and the answer says, line by line, what the renderer
// warned of.
TEST(ConvertDocument, TheRenderersWarningsFollowTheAnswer) {
    test::TempDir tmp;
    const auto md = tmp.write("table.md", "| \u6587 |\n");
    auto r = convert_document({{"path", md.string()}}, fake_pdf(), {});
    const std::string out = (tmp.path() / "table.pdf").string();
    EXPECT_FALSE(r.is_error) << r.content;
    // The size is counted in bytes, not characters. U+6587 takes three bytes in UTF-8, so the
    // source has 8 and the output 13. Each warning starts a new line, and no newline follows the
    // last.
    EXPECT_EQ(r.content, "Converted " + md.string() + " to " + out + " (" + std::to_string(read_all(out).size()) +
                             " bytes)\nWarning: one\nWarning: two");
}

// The file written is registered for the interface under an id of its own,
// pinned to the file as written; a refused conversion registers nothing.
TEST(ConvertDocument, TheWrittenFileIsRegisteredByAnIdOfItsOwn) {
    test::TempDir tmp;
    const auto md = tmp.write("proj/report.md", "# Hi\n");
    auto r = convert_document({{"path", md.string()}}, fake_pdf(), {});
    ASSERT_FALSE(r.is_error) << r.content;
    ASSERT_TRUE(r.data);
    EXPECT_EQ(r.data->value("kind", ""), "produced_file");
    const std::string id = (*r.data)["file"].value("id", "");
    EXPECT_TRUE(is_produced_file_id(id)) << id;
    EXPECT_EQ((*r.data)["file"].value("name", ""), "report.pdf");
    auto entry = ProducedFiles::process().find(id);
    ASSERT_TRUE(entry);
    // Both sides are resolved, since the temporary folder may be reached through a link and the
    // two spellings of the path could differ.
    EXPECT_EQ(fs::canonical(entry->path), fs::canonical(tmp.path() / "proj/report.pdf"));
    // A path alone cannot tell the file written from one put in its place later, so the entry's
    // inode and device are compared with those on disk.
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() / "proj/report.pdf").c_str(), &st), 0);
    EXPECT_EQ(entry->inode, st.st_ino);
    EXPECT_EQ(entry->device, st.st_dev);

    // A second conversion is another file (rewritten through a new inode) with another id.
    auto again = convert_document({{"path", md.string()}}, fake_pdf(), {});
    ASSERT_TRUE(again.data);
    // The path is the same both times; a new id shows that ids are not derived from the path
    // alone.
    EXPECT_NE((*again.data)["file"].value("id", ""), id);

    auto refused = convert_document({{"path", md.string()}, {"to", "xlsx"}}, fake_pdf(), {});
    EXPECT_TRUE(refused.is_error);
    // With no data there is no file id in the answer for the interface to follow.
    EXPECT_FALSE(refused.data);
}

TEST(ProducedFilesRegistry, OnlyIdsItGaveOutFindAFileAndTheOldestGoFirst) {
    // Room for two entries, so the third add below has to push one out.
    ProducedFiles files(2);
    // No files are made at these paths: adding and finding work on the record alone.
    const std::string a = files.add({"/x/a.pdf", "a.pdf", 1, 10});
    const std::string b = files.add({"/x/b.pdf", "b.pdf", 1, 11});
    EXPECT_NE(a, b);
    ASSERT_TRUE(files.find(b));
    EXPECT_EQ(files.find(b)->name, "b.pdf");
    // An empty text, a path, 32 hex characters in either case and 16 of them. None was handed out,
    // so each finds nothing, however well formed it looks.
    for (std::string_view bad : {"", "../../etc/passwd", "0123456789ABCDEF0123456789ABCDEF",
                                 "0123456789abcdef0123456789abcdef", "0123456789abcdef"}) {
        EXPECT_FALSE(files.find(bad)) << bad;
    }
    // The third entry takes the place of a, the first one added, while b stays.
    files.add({"/x/c.pdf", "c.pdf", 1, 12});
    EXPECT_FALSE(files.find(a));  // the oldest went
    EXPECT_TRUE(files.find(b));
}

}  // namespace
}  // namespace orvo::tools::os
