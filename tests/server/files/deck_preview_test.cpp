// Deck previews: GET /files/{deck}?preview=pdf runs the orvo-office plugin
// once per change of the deck, serves the PDF it made, and names why when
// there is none; a stand-in converter logs how it was run. The shipped
// plugin is tried once on a real two-slide deck with LibreOffice.
#include "server/files/pdf_preview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugin_store.h"
#include "router_test_util.h"
#include "server/files/file_handlers.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks that a deck requested as a PDF is converted when needed, that the result is reused, and
// that a failure is explained and leaves no file behind. The fixture serves a temporary home with
// one deck; the converter is a shell script that logs its arguments and obeys two marker files,
// "hold" and "fail", in the control folder. Tests create a marker before the request and remove it
// to let the script go on. They judge the outcome by the answer, the number of logged runs and the
// contents of the .previews folder.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Every run appends "run" and then its arguments, one per line, to LOG; it
// fails with "  boom" when FAIL exists, waits while HOLD exists, and
// otherwise writes "%PDF fake of <source>" to the -o path.
void install_fake_converter(const fs::path& plugins, const fs::path& log, const fs::path& control) {
    // The store looks up a plugin in a folder with this name, which holds its manifest and its
    // program.
    const fs::path dir = plugins / "orvo-office";
    fs::create_directories(dir);
    // The manifest lists the platform the test is running on, so the plugin counts as available
    // there.
    std::ofstream(dir / "plugin.json") << R"({"id":"orvo-office","slug":"orvo-office","name":"Office","version":"1.0.0",)"
                                       << R"("platforms":{")" << qapp::current_platform_key()
                                       << R"(":{"binaryName":"orvo-office","sha256":"","signature":"","size":0,"downloadUrl":""}}})";
    // The log is written before the wait on "hold", so a logged run means the script has started,
    // even while it is held. In the arguments "pdf convert <source> -o <target>", $3 is the source
    // and $5 the target; the doubled percent sign makes printf write a single one.
    std::ofstream(dir / "orvo-office") << "#!/bin/sh\n"
                                          "{ echo run; for a in \"$@\"; do echo \"$a\"; done; } >> '" + log.string() + "'\n"
                                          "while [ -e '" + (control / "hold").string() + "' ]; do sleep 0.05; done\n"
                                          "if [ -e '" + (control / "fail").string() + "' ]; then echo '  boom' >&2; exit 1; fi\n"
                                          "printf '%%PDF fake of %s' \"$3\" > \"$5\"\n";
    // A file made by ofstream has no execute permission, so the script couldn't be started without
    // this.
    fs::permissions(dir / "orvo-office", fs::perms(0755));
}

// Starts without a converter; a test that wants one calls with_converter, which works after the
// server is up because the plugin is looked up on request.
class DeckPreview : public ::testing::Test {
protected:
    DeckPreview() {
        // Set before the store and the routes are built, so that they work under the temporary
        // home.
        env.set("ORVO_HOME", data.path().string());
        store = std::make_shared<qapp::PluginStore>(data / "user/plugins", data / "plugins", data.path());
        RouterParts parts;
        // The routes must be registered before parts is moved into the server.
        register_file_handlers({}, store, parts.api);
        server = std::make_unique<RouterServer>(std::move(parts));
        fs::create_directories(data / "control");
        deck = data.write("files/decks/q3.pptx", "deck bytes");
    }
    void with_converter() { install_fake_converter(data / "user/plugins", log(), data / "control"); }
    fs::path log() const { return data / "control/log"; }
    // Counts the lines that are exactly "run". A log that doesn't exist yet reads as no lines,
    // which gives 0.
    std::size_t runs() const {
        std::size_t n = 0;
        for (auto& l : lines_of(log())) n += l == "run";
        return n;
    }
    RawResponse get(const std::string& target) const { return server->request("GET", target); }
    // A missing .previews folder gives an empty list, not an exception.
    std::vector<std::string> pdfs() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(data / "files/.previews", ec)) out.push_back(e.path().filename().string());
        return out;
    }

    // Declared first and so destroyed last: the server and the store are gone before the folder
    // they use is removed.
    orvo::test::TempDir data;
    orvo::test::EnvGuard env;
    std::shared_ptr<qapp::PluginStore> store;
    std::unique_ptr<RouterServer> server;
    fs::path deck;
};

TEST_F(DeckPreview, ConvertsOncePerChangeAndServesThePdf) {
    with_converter();
    auto first = get("/api/v1/files/decks/q3.pptx?preview=pdf");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.header("content-type"), "application/pdf");
    // The converter is given the path with links resolved, which can differ from deck when the
    // temporary folder lies behind a link.
    const fs::path canonical = fs::canonical(deck);
    EXPECT_EQ(first.body, "%PDF fake of " + canonical.string());
    auto argv = lines_of(log());
    // One "run" line and seven arguments. More lines would mean a second run.
    ASSERT_EQ(argv.size(), 8u);
    EXPECT_EQ(argv[1], "pdf");
    EXPECT_EQ(argv[2], "convert");
    EXPECT_EQ(argv[3], canonical.string());
    EXPECT_EQ(argv[4], "-o");
    // Written under a temporary name beside the preview, renamed once it exits 0.
    EXPECT_EQ(fs::path(argv[5]).parent_path(), fs::canonical(data / "files") / ".previews");
    EXPECT_TRUE(argv[5].ends_with(".pdf")) << argv[5];
    EXPECT_EQ(argv[6], "--bin");
    EXPECT_EQ(argv[7], (data / "user/plugins/orvo-office/orvo-office").string());
    ASSERT_EQ(pdfs().size(), 1u);
    EXPECT_TRUE(pdfs()[0].ends_with("-q3.pptx.pdf")) << pdfs()[0];
    // A 16-character prefix, a dash and "q3.pptx.pdf" (11) make 28. The prefix keeps decks of the
    // same name in different folders apart.
    EXPECT_EQ(pdfs()[0].size(), 16 + 1 + std::string("q3.pptx.pdf").size());

    // The second request is answered from the stored PDF, so the log still has one run.
    EXPECT_EQ(get("/api/v1/files/decks/q3.pptx?preview=pdf").body, first.body);
    EXPECT_EQ(runs(), 1u);

    // A deck changed after its preview is converted again.
    struct stat st{};
    ASSERT_EQ(::stat(deck.c_str(), &st), 0);
    // Moving the time 5 s ahead makes the deck newer than its preview without sleeping, however
    // coarse the file system's timestamps are.
    fs::last_write_time(deck, fs::last_write_time(deck) + std::chrono::seconds(5));
    EXPECT_EQ(get("/api/v1/files/decks/q3.pptx?preview=pdf").status, 200);
    EXPECT_EQ(runs(), 2u);
    // The new PDF takes the place of the old one instead of being stored beside it.
    EXPECT_EQ(pdfs().size(), 1u);

    // Only exactly "pdf" asks for a preview; the deck itself is served otherwise.
    auto plain = get("/api/v1/files/decks/q3.pptx?preview=PDF");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, "deck bytes");
    EXPECT_EQ(runs(), 2u);
    // Other documents are served as they are.
    data.write("files/notes.txt", "text");
    EXPECT_EQ(get("/api/v1/files/notes.txt?preview=pdf").body, "text");
    EXPECT_EQ(runs(), 2u);
}

TEST_F(DeckPreview, SameNamesInTwoFoldersGetTwoPreviews) {
    with_converter();
    data.write("files/other/q3.pptx", "other deck");
    auto a = get("/api/v1/files/decks/q3.pptx?preview=pdf");
    auto b = get("/api/v1/files/other/q3.pptx?preview=pdf");
    ASSERT_EQ(a.status, 200);
    ASSERT_EQ(b.status, 200);
    // The fake PDF contains its source path, so equal bodies would mean that one deck got the
    // other's preview.
    EXPECT_NE(a.body, b.body);
    EXPECT_EQ(pdfs().size(), 2u);
}

TEST_F(DeckPreview, AFailedConversionKeepsNothingAndSaysWhy) {
    with_converter();
    std::ofstream(data / "control/fail") << "";
    auto r = get("/api/v1/files/decks/q3.pptx?preview=pdf");
    EXPECT_EQ(r.status, 503);
    // The answer carries the script's error output with its leading spaces trimmed.
    EXPECT_EQ(json::parse(r.body), (json{{"error", "preview unavailable: conversion failed: boom"}}));
    EXPECT_TRUE(pdfs().empty());
    // The next request tries again rather than taking a leftover as fresh.
    fs::remove(data / "control/fail");
    EXPECT_EQ(get("/api/v1/files/decks/q3.pptx?preview=pdf").status, 200);
    // The failed run was logged too, so the retry makes two.
    EXPECT_EQ(runs(), 2u);
}

TEST_F(DeckPreview, WithoutThePluginThereIsNoPreviewFolder) {
    auto r = get("/api/v1/files/decks/q3.pptx?preview=pdf");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(json::parse(r.body), (json{{"error", "preview unavailable: the orvo-office plugin is not installed"}}));
    // The plugin is looked for before the folder is created, so a request that can't succeed
    // leaves no trace.
    EXPECT_FALSE(fs::exists(data / "files/.previews"));
}

TEST_F(DeckPreview, RequestsAtOnceShareOneConversion) {
    with_converter();
    // Keeps the first conversion running while the other requests arrive.
    std::ofstream(data / "control/hold") << "";
    std::vector<std::future<RawResponse>> answers;
    for (int i = 0; i < 10; ++i)
        answers.push_back(std::async(std::launch::async, [&] { return get("/api/v1/files/decks/q3.pptx?preview=pdf"); }));
    // Let the conversion end once it has started.
    for (int i = 0; i < 600 && runs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(runs(), 1u);
    fs::remove(data / "control/hold");
    for (auto& a : answers) {
        auto r = a.get();
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, "%PDF fake of " + fs::canonical(deck).string());
    }
    // A request that comes after the release finds the finished PDF, and one that comes before it
    // joins the running conversion; either way the count stays at one.
    EXPECT_EQ(runs(), 1u);
}

TEST_F(DeckPreview, ASlowConverterIsStoppedAtTheLimit) {
    with_converter();
    std::ofstream(data / "control/hold") << "";
    // "hold" is never removed during the call, so the script can't finish and the 300 ms limit has
    // to end it.
    auto r = convert_to_pdf_preview(store.get(), deck, data / "files", std::chrono::milliseconds(300));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "conversion failed: timed out");
    EXPECT_TRUE(pdfs().empty());
    // Lets a script that is still looping leave its loop.
    fs::remove(data / "control/hold");
}

TEST_F(DeckPreview, BadSourcesAreNamed) {
    with_converter();
    auto missing = convert_to_pdf_preview(store.get(), data / "files/none.pptx", data / "files");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("stat source: ")) << missing.error();
    // The first three have no usable last component: it is empty or "..". The last has a byte that
    // never occurs in UTF-8. "/" does exist and "" does not, yet both get the same error, so the
    // name is checked before the file is looked up.
    for (const char* bad : {"", "/", "/tmp/..", "bad\xff.pptx"}) {
        auto r = convert_to_pdf_preview(store.get(), bad, data / "files");
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "invalid source file name") << bad;
    }
    // Each of these is refused before the converter starts.
    EXPECT_EQ(runs(), 0u);
}

// The shipped plugin on a real deck: a two-slide presentation (made here
// from its flat-XML form by LibreOffice) becomes a PDF showing both titles.
TEST(OfficePlugin, TurnsATwoSlideDeckIntoAPdf) {
    auto office = core::find_executable_on_path("soffice");
    auto pdftotext = core::find_executable_on_path("pdftotext");
    // Both tools are optional on a test machine: one makes and converts the deck, the other reads
    // the text back.
    if (!office || !pdftotext) GTEST_SKIP() << "LibreOffice (libreoffice-impress-nogui) or pdftotext is not installed";
    orvo::test::TempDir t;
    const fs::path plugins = t / "user/plugins";
    fs::create_directories(plugins);
    // A copy in the temporary folder gives the store the same layout as an installed plugin.
    fs::copy(ORVO_OFFICE_PLUGIN_DIR, plugins / "orvo-office", fs::copy_options::recursive);
    core::ProcessOptions make;
    make.program = *office;
    // A profile of its own keeps this run apart from a LibreOffice the user may have open, which
    // could otherwise take over the request.
    make.args = {"-env:UserInstallation=file://" + (t / "profile").string(), "--headless", "--convert-to", "pptx",
                 "--outdir", (t / "files").string(), ORVO_OFFICE_FIXTURE};
    make.timeout = std::chrono::seconds(120);
    auto made = core::run_process(make);
    // Tells apart a program that couldn't be started, which has an error message, from one that
    // ran and failed, which has error output.
    ASSERT_TRUE(made && made->exited_ok()) << (made ? made->stderr_text : made.error().message());
    ASSERT_TRUE(fs::exists(t / "files/two-slides.pptx"));

    qapp::PluginStore store(plugins, t / "plugins", t.path());
    auto pdf = convert_to_pdf_preview(&store, t / "files/two-slides.pptx", t / "files");
    ASSERT_TRUE(pdf) << pdf.error();
    core::ProcessOptions text;
    text.program = *pdftotext;
    // "-" makes pdftotext write to standard output instead of a file.
    text.args = {pdf->string(), "-"};
    auto shown = core::run_process(text);
    ASSERT_TRUE(shown && shown->exited_ok());
    // One title from each slide: finding both shows that the PDF holds the whole deck, as real
    // text.
    EXPECT_NE(shown->stdout_text.find("Quarterly Revenue Review"), std::string::npos) << shown->stdout_text;
    EXPECT_NE(shown->stdout_text.find("Hiring Plan Next Year"), std::string::npos) << shown->stdout_text;
}

}  // namespace
}  // namespace orvo::server::test
