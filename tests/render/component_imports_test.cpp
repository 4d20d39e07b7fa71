// The import rules of component pages, one row per kind of specifier, and
// their application to a module's import ranges.
#include "render/component_imports.h"

#include <gtest/gtest.h>

namespace orvo::render {
namespace {

// The base has no trailing slash. Each rewritten address expected below puts one slash between it
// and the package path.
constexpr std::string_view B = "https://cdn.test";

TEST(ComponentImports, Rules) {
    using Action = ImportRule::Action;
    // What text holds depends on the action: the new address for Rewrite, nothing for Keep, and
    // the whole error message for Refuse.
    struct Case {
        const char* specifier;
        Action action;
        std::string text;
    };
    // The two refusals differ only in their reason, so their tails are shared and each row puts
    // its own quoted specifier in front.
    const std::string file = " is a file path \u2014 interactive artifacts are single-file components. Inline that "
                             "code into the component and convert again";
    const std::string alias = " is a project-path alias \u2014 component libraries like shadcn/ui are not available "
                              "here. Build that UI with plain JSX elements styled with Tailwind classes (or a real npm "
                              "package), then convert again";
    // React packages are pinned to 18.3.1, and other packages carry a deps query so that they load
    // against that same React. Close neighbours differ: "react-dom/" is pinned but "react/" is
    // treated as an ordinary package. A bare "." or ".." is a package name too, and becomes a file
    // path only with a slash after it. The scheme is matched by case, so "HTTPS:" in capitals is
    // rewritten while "https:" is kept.
    const std::vector<Case> cases = {
        {"react", Action::Rewrite, "https://cdn.test/react@18.3.1"},
        {"react-dom", Action::Rewrite, "https://cdn.test/react-dom@18.3.1?deps=react@18.3.1"},
        {"react/jsx-runtime", Action::Rewrite, "https://cdn.test/react@18.3.1/jsx-runtime"},
        {"react/jsx-dev-runtime", Action::Rewrite, "https://cdn.test/react@18.3.1/jsx-runtime"},
        {"react-dom/client", Action::Rewrite, "https://cdn.test/react-dom@18.3.1/client?deps=react@18.3.1"},
        {"react-dom/", Action::Rewrite, "https://cdn.test/react-dom@18.3.1/?deps=react@18.3.1"},
        {"react/", Action::Rewrite, "https://cdn.test/react/?deps=react@18.3.1,react-dom@18.3.1"},
        {"lodash", Action::Rewrite, "https://cdn.test/lodash?deps=react@18.3.1,react-dom@18.3.1"},
        {"@scope/pkg/sub", Action::Rewrite, "https://cdn.test/@scope/pkg/sub?deps=react@18.3.1,react-dom@18.3.1"},
        {".", Action::Rewrite, "https://cdn.test/.?deps=react@18.3.1,react-dom@18.3.1"},
        {"..", Action::Rewrite, "https://cdn.test/..?deps=react@18.3.1,react-dom@18.3.1"},
        {"", Action::Rewrite, "https://cdn.test/?deps=react@18.3.1,react-dom@18.3.1"},
        {"HTTPS://x.test/m.js", Action::Rewrite,
         "https://cdn.test/HTTPS://x.test/m.js?deps=react@18.3.1,react-dom@18.3.1"},
        {"https://x.test/m.js", Action::Keep, ""},
        {"http://x.test/m.js", Action::Keep, ""},
        {"./Button", Action::Refuse, "import \"./Button\"" + file},
        {"../lib/chart", Action::Refuse, "import \"../lib/chart\"" + file},
        {"/tmp/chart.js", Action::Refuse, "import \"/tmp/chart.js\"" + file},
        {"@/components/ui/button", Action::Refuse, "import \"@/components/ui/button\"" + alias},
        {"~/lib/utils", Action::Refuse, "import \"~/lib/utils\"" + alias},
    };
    for (const auto& c : cases) {
        const ImportRule rule = component_import_rule(c.specifier, B);
        EXPECT_EQ(rule.action, c.action) << c.specifier;
        // Checked for every action, so a kept import must also leave the text empty.
        EXPECT_EQ(rule.text, c.text) << c.specifier;
    }
}

TEST(ComponentImports, RewritesRangesAndReportsTheLastRefusal) {
    // The third import tests offsets and escapes together: é takes two bytes, and the quote after
    // it is escaped in the source.
    const std::string code = "import a from \"react\";\nimport b from 'https://x.test/b.js';\nimport \"é\\\"\";\n";
    TranspiledComponent module{code, {}};
    // A range counts bytes, includes the quotes and stops before its end: "react" with its quotes
    // is 7 bytes starting at 14, so the range is [14, 21). The literal must occur in the code, and
    // its first occurrence is taken.
    auto range = [&](std::string_view literal, std::string specifier) {
        const std::size_t at = code.find(literal);
        return ComponentImport{std::move(specifier), at, at + literal.size()};
    };
    // The specifier is the decoded value, without the backslash, while its range covers the
    // literal as written.
    module.imports = {range("\"react\"", "react"), range("'https://x.test/b.js'", "https://x.test/b.js"),
                      range("\"é\\\"\"", "é\"")};
    auto out = rewrite_component_imports(module, B);
    ASSERT_TRUE(out) << out.error().message;
    // A rewritten literal gets double quotes and its inner quote is escaped again. The kept import
    // stays byte for byte, single quotes included.
    EXPECT_EQ(*out,
              "import a from \"https://cdn.test/react@18.3.1\";\nimport b from 'https://x.test/b.js';\n"
              "import \"https://cdn.test/é\\\"?deps=react@18.3.1,react-dom@18.3.1\";\n");

    const std::string two = "import A from \"./A\";\nimport B from \"@/B\";\n";
    TranspiledComponent refused{two, {}};
    // Both quoted literals are 5 bytes long, hence the + 5.
    refused.imports = {{"./A", two.find("\"./A\""), two.find("\"./A\"") + 5},
                       {"@/B", two.find("\"@/B\""), two.find("\"@/B\"") + 5}};
    auto error = rewrite_component_imports(refused, B);
    ASSERT_FALSE(error);
    // Both imports are refused, and the message is that of the later one, "@/B".
    EXPECT_TRUE(error.error().message.starts_with("import \"@/B\" is a project-path alias")) << error.error().message;
}

}  // namespace
}  // namespace orvo::render
