// Components to pages with the real renderer: the page text, the embedded
// module, and the conversion's refusals.
#include "render/component_page.h"

#include <string>

#include <gtest/gtest.h>

namespace orvo::render {
namespace {

// Names under .test are reserved for testing and do not resolve, so these two can only be compared
// as text in the finished page.
const PageAddresses kAddresses{"https://cdn.test", "https://tw.test/script.js"};

// The tests of this suite share one renderer. GoogleTest builds a new fixture object for each
// test, so the renderer has to be static to outlive them.
class ComponentPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { renderer_ = new NodeRenderer(NodeRendererOptions{.renderer_dir = ORVO_RENDER_NODE_DIR}); }
    // The suite owns the renderer through a raw pointer, so it must be deleted here. Clearing the
    // pointer leaves nothing dangling if the suite is set up again.
    static void TearDownTestSuite() {
        delete renderer_;
        renderer_ = nullptr;
    }
    // The defaults are plain JSX and the title "App", so a test names just what it varies.
    RenderResult page(std::string_view source, bool tsx = false, std::string_view title = "App") {
        return jsx_to_html(*renderer_, source, title, tsx, kAddresses);
    }
    static NodeRenderer* renderer_;
};
NodeRenderer* ComponentPage::renderer_ = nullptr;

// Splits the page into lines without their line feeds, counted from 0. "a\nb\n" gives {"a", "b"}
// and ends with at = 4, the text's size. Text after the last line feed is not returned and fails
// the check below.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
    EXPECT_EQ(at, text.size()) << "the last line ends with a line feed";
    return lines;
}

TEST_F(ComponentPage, App) {
    auto html = page("// a comment\nexport default function App(){return <div className=\"p-4\">hi</div>}");
    ASSERT_TRUE(html) << html.error().message;
    const auto lines = lines_of(*html);
    // The tests address lines by index, so this count must hold before any line is read. A line
    // added to the page's template moves the indexes used below.
    ASSERT_EQ(lines.size(), 36u);
    EXPECT_EQ(lines[5], "<title>App</title>");
    EXPECT_EQ(lines[6], "<script src=\"https://tw.test/script.js\"></script>");
    EXPECT_EQ(lines[27], "  const { createElement } = await import(\"https://cdn.test/react@18.3.1\");");
    EXPECT_EQ(lines[28],
              "  const { createRoot } = await import(\"https://cdn.test/react-dom@18.3.1/client?deps=react@18.3.1\");");
    // The whole transpiled component sits on this one line as a string literal, which is why its
    // imports are looked for here and not as statements of the page.
    const std::string& module = lines[23];
    ASSERT_TRUE(module.starts_with("  const __src = \"")) << module;
    // The source imports nothing. This address comes from the JSX transform, which adds an import
    // of the runtime that is then rewritten like any other.
    EXPECT_NE(module.find("https://cdn.test/react@18.3.1/jsx-runtime"), std::string::npos) << module;
    EXPECT_EQ(module.find("comment"), std::string::npos);
    // An HTML parser looks for the end tag inside script text, even within a string literal, so no
    // "</" may appear between the tags. The search starts one character after the opening tag's
    // "<".
    const std::size_t open = html->find("<script type=\"module\">");
    const std::size_t close = html->find("</script>", open);
    EXPECT_EQ(html->substr(open + 1, close - open - 1).find("</"), std::string::npos);
}

TEST_F(ComponentPage, EmbeddedTextAndTitle) {
    auto html = page("export default function App(){return <p>{\"</script><!-- é __TITLE__\"}</p>}", false,
                     "a<b>&\"c\" __REACT__");
    ASSERT_TRUE(html) << html.error().message;
    const auto lines = lines_of(*html);
    // The same count as for the plain component: neither the title nor the embedded text adds a
    // line.
    ASSERT_EQ(lines.size(), 36u);
    // The title has &, < and > escaped and its quotes kept. A __REACT__ in it is replaced by the
    // version, whereas the __TITLE__ inside the component below stays as written.
    EXPECT_EQ(lines[5], "<title>a&lt;b&gt;&\"c\" 18.3.1</title>");
    EXPECT_NE(lines[23].find("\\u003c/script>\\u003c!-- é __TITLE__"), std::string::npos) << lines[23];
}

TEST_F(ComponentPage, Refusals) {
    struct Case {
        const char* source;
        bool tsx;
        const char* error;  // the whole text, or its start when it ends in "…"
    };
    // This text has an ellipsis too, but in the middle, so the loop below compares it whole and
    // not as a prefix.
    const std::string no_default =
        "the component must `export default` a React component (e.g. `export default function App() { \u2026 }`)";
    // The rows point into no_default, which must therefore outlive them. A default export made
    // through an export list is refused like a missing one, and a type annotation is a parse error
    // when tsx is false.
    const std::vector<Case> cases = {
        {"import B from \"./Button\";\nexport default function App(){return <B/>}", false,
         "import \"./Button\" is a file path \u2014 interactive artifacts are single-file components. Inline that "
         "code into the component and convert again"},
        {"", false, no_default.c_str()},
        {"const App = () => <div/>;", false, no_default.c_str()},
        {"const App = () => <div/>;\nexport { App as default };", false, no_default.c_str()},
        {"const n: number = 1;\nexport default function App(){return <div>{n}</div>}", false, "JSX parse error: …"},
        {"export default function App( {return <div/>}", false, "JSX parse error: …"},
    };
    for (const auto& c : cases) {
        auto html = page(c.source, c.tsx);
        ASSERT_FALSE(html) << c.source;
        EXPECT_EQ(html.error().kind, RenderError::Kind::Other);
        const std::string_view want = c.error;
        if (want.ends_with("…")) {
            // The ellipsis is 3 bytes in UTF-8. For "JSX parse error: …", 20 bytes long, the first
            // 17 are compared.
            EXPECT_TRUE(html.error().message.starts_with(want.substr(0, want.size() - 3))) << html.error().message;
            // Some detail from the parser must follow the prefix.
            EXPECT_GT(html.error().message.size(), want.size());
        } else {
            EXPECT_EQ(html.error().message, want) << c.source;
        }
    }
}

TEST_F(ComponentPage, TypeScript) {
    // The same source is refused as plain JSX in the test above; the tsx flag alone makes it
    // valid.
    EXPECT_TRUE(page("const n: number = 1;\nexport default function App(){return <div>{n}</div>}", true));
    // A file import used only as a type goes with the types.
    EXPECT_TRUE(page("import type { P } from \"./types\";\nimport { Q } from \"./q\";\n"
                     "export default function App(p: P & Q){return <div/>}",
                     true));
    // A default export in a statement of its own is accepted, unlike the export list among the
    // refusals.
    EXPECT_TRUE(page("const App = () => <div/>;\nexport default App;", false));
    // The types vanish and no component is left, yet the conversion succeeds. The missing
    // component shows up when the page runs in a browser.
    EXPECT_TRUE(page("export default interface Props { a: string }", true));
    EXPECT_FALSE(page("export default interface Props { a: string }", false));
}

}  // namespace
}  // namespace orvo::render
