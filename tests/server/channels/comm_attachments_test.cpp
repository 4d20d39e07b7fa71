// The files of a run uploaded to a conversation through a recording
// transport: which references are read, under what names and types, what
// is refused, and what a failure skips.
#include "server/channels/comm_attachments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/comm_plugin_manager.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugin_store.h"
#include "server/files/attachment_mime.h"
#include "support/env_guard.h"
#include "support/log_capture.h"
#include "support/recording_comm_plugin.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using orvo::test::LogCapture;

void write(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

struct Attach {
    Attach() {
        env.set("ORVO_HOME", home.path().string());
        env.set("HOME", outside.path().string());  // whose ~/.ssh is protected
        manager->register_plugin(plugin);
        EXPECT_TRUE(manager->set_active("test-transport"));
        plugin->set_connected(true);
    }
    std::vector<comm::Attachment> send(const std::vector<std::string>& refs) {
        return send_comm_attachments(refs, manager.get(), nullptr);
    }
    fs::path files() const { return home.path() / "files"; }

    orvo::test::TempDir home;
    orvo::test::TempDir outside;
    orvo::test::EnvGuard env;
    std::shared_ptr<comm::CommPluginManager> manager = std::make_shared<comm::CommPluginManager>();
    std::shared_ptr<orvo::test::RecordingCommPlugin> plugin = std::make_shared<orvo::test::RecordingCommPlugin>();
};

TEST(CommAttachments, ServedAndLocalFilesAreUploadedInOrderWithTheirNamesAndTypes) {
    Attach a;
    write(a.files() / "report.pdf", "%PDF-1.4");
    write(a.files() / "work" / "data.CSV", "a,b");
    write(a.outside.path() / "notes.md", "# hi");
    auto sent = a.send({"/api/v1/files/report.pdf", "https://example.org/x.png", "/api/v1/files/work/data.CSV",
                        (a.outside.path() / "notes.md").string()});
    const auto uploads = a.plugin->uploads();
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0].filename, "report.pdf");
    EXPECT_EQ(uploads[0].mime_type, "application/pdf");
    EXPECT_EQ(uploads[0].bytes, "%PDF-1.4");
    EXPECT_EQ(uploads[1].filename, "data.CSV");
    EXPECT_EQ(uploads[1].mime_type, "text/csv");
    EXPECT_EQ(uploads[2].filename, "notes.md");
    EXPECT_EQ(uploads[2].mime_type, "text/markdown");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].file_id, "file-1");
    EXPECT_EQ(sent[2].filename, "notes.md");
}

TEST(CommAttachments, NothingIsReadWithoutArtifactsOrAManager) {
    LogCapture logs;
    Attach a;
    write(a.files() / "report.pdf", "%PDF");
    EXPECT_TRUE(a.send({}).empty());
    EXPECT_TRUE(send_comm_attachments({"/api/v1/files/report.pdf"}, nullptr, nullptr).empty());
    EXPECT_TRUE(a.plugin->uploads().empty());
    EXPECT_EQ(LogCapture::count(logs.text(), "comm attachment"), 0u);
}

struct Refused {
    std::string name;
    std::string ref;
    std::string warning;
};

TEST(CommAttachments, ReferencesOutsideWhatARunMayHandOnAreSkippedWithTheirWarning) {
    Attach a;
    write(a.home.path() / "secret.txt", "the program's own");
    write(a.files() / "ok.txt", "fine");
    const std::vector<Refused> cases = {
        {"remote", "http://example.org/a.pdf", "skipping remote artifact for comm attachment"},
        {"climbs out of the files folder", "/api/v1/files/../secret.txt", "failed to read run artifact for attachment"},
        {"the files folder itself", "/api/v1/files/", "failed to read run artifact for attachment"},
        {"missing", "/api/v1/files/none.pdf", "failed to read run artifact for attachment"},
        {"the data directory outside files", (a.home.path() / "secret.txt").string(),
         "failed to read run artifact for attachment"},
        {"a protected path", (a.outside.path() / ".ssh" / "id_rsa").string(),
         "failed to read run artifact for attachment"},
    };
    write(a.outside.path() / ".ssh" / "id_rsa", "KEY");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        EXPECT_TRUE(a.send({c.ref}).empty());
        EXPECT_EQ(LogCapture::count(logs.text(), c.warning), 1u);
    }
    EXPECT_TRUE(a.plugin->uploads().empty());
    // The refusals skip only their own file.
    EXPECT_EQ(a.send({"/api/v1/files/none.pdf", "/api/v1/files/ok.txt"}).size(), 1u);
}

TEST(CommAttachments, ADeckIsSentAndItsPreviewSkippedWithItsLogLine) {
    LogCapture logs;
    Attach a;
    write(a.files() / "q3.pptx", "PK deck");
    write(a.files() / "Q4.PPTX", "PK deck");
    auto sent = a.send({"/api/v1/files/q3.pptx", "/api/v1/files/Q4.PPTX"});
    ASSERT_EQ(sent.size(), 2u);
    const auto uploads = a.plugin->uploads();
    EXPECT_EQ(uploads[0].mime_type, "application/vnd.openxmlformats-officedocument.presentationml.presentation");
    EXPECT_EQ(uploads[1].mime_type, uploads[0].mime_type);
    // Only the lower-case extension asks for a preview.
    const auto text = logs.text();
    EXPECT_EQ(LogCapture::count(text, "deck preview generation skipped"), 1u);
    EXPECT_EQ(LogCapture::count(text, "filename=q3.pptx"), 1u) << text;
}

TEST(CommAttachments, ADeckGoesWithItsPdfPreviewWhenTheConverterIsInstalled) {
    Attach a;
    const fs::path plugin = a.home.path() / "user/plugins/orvo-office";
    write(plugin / "plugin.json", std::string(R"({"id":"orvo-office","slug":"orvo-office","name":"Office","version":"1.0.0",)") +
                                      R"("platforms":{")" + std::string(qapp::current_platform_key()) +
                                      R"(":{"binaryName":"orvo-office","sha256":"","signature":"","size":0,"downloadUrl":""}}})");
    write(plugin / "orvo-office", "#!/bin/sh\nprintf '%%PDF preview' > \"$5\"\n");
    fs::permissions(plugin / "orvo-office", fs::perms(0755));
    qapp::PluginStore store(a.home.path() / "user/plugins", a.home.path() / "plugins", a.home.path());
    write(a.files() / "q3.pptx", "PK deck");
    auto sent = send_comm_attachments({"/api/v1/files/q3.pptx"}, a.manager.get(), &store);
    ASSERT_EQ(sent.size(), 2u);
    const auto uploads = a.plugin->uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].filename, "q3.pptx");
    EXPECT_EQ(uploads[1].filename, "q3.pptx.preview.pdf");
    EXPECT_EQ(uploads[1].mime_type, "application/pdf");
    EXPECT_EQ(uploads[1].bytes, "%PDF preview");
}

TEST(CommAttachments, AFailedUploadSkipsOnlyThatFile) {
    LogCapture logs;
    Attach a;
    write(a.files() / "a.txt", "a");
    a.plugin->set_connected(false);
    EXPECT_TRUE(a.send({"/api/v1/files/a.txt", "/api/v1/files/a.txt"}).empty());
    const auto text = logs.text();
    EXPECT_EQ(LogCapture::count(text, "failed to upload run artifact attachment"), 2u);
    EXPECT_EQ(LogCapture::count(text, "not connected"), 2u) << text;
}

TEST(AttachmentMimeType, ByTheLowerCasedExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.md", "text/markdown"},      {"b.JPG", "image/jpeg"},  {"c.jpeg", "image/jpeg"},
        {"d.svg", "image/svg+xml"},     {"e.log", "text/plain"},  {"f.json", "application/json"},
        {"g.html", "text/html"},        {"h.ppt", "application/vnd.ms-powerpoint"},
        {"i.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"j.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"Makefile", "application/octet-stream"}, {".pptx", "application/octet-stream"},
        {"k.zip", "application/octet-stream"},    {"l.webp", "image/webp"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(attachment_mime_type(name), type) << name;
}

}  // namespace
}  // namespace orvo::server::test
