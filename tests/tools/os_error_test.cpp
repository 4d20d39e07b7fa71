// The os tool's parts fail with a kind the caller can branch on and the same
// text as ever: input that does not read, a session or cell that is not
// there, a renderer this source does not fit or this build lacks, no
// database, an account that cannot send, a registry that has shut down.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/os/calendar_prefs.h"
#include "tools/os/date_phrase.h"
#include "tools/os/mail_resource.h"
#include "tools/os/notebook.h"
#include "tools/os/os_input.h"
#include "tools/os/process_registry.h"
#include "tools/os/render_document.h"

namespace orvo::tools::os {
namespace {
using json = nlohmann::json;
using Kind = OsError::Kind;

template <class T>
std::expected<void, OsError> failure_of(const std::expected<T, OsError>& r) {
    if (r) return {};
    return std::unexpected(r.error());
}

TEST(OsErrors, EachFailureHasItsKindAndItsText) {
    ProcessRegistry running;
    ProcessRegistry closed;
    closed.shutdown();
    json notebook = {{"cells", json::array()}};
    struct Case {
        const char* what;
        std::function<std::expected<void, OsError>()> call;
        Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"input that is no object", [] { return failure_of(read_os_head(json(5))); }, Kind::InvalidInput,
         "invalid type: integer `5`, expected struct DomainInput"},
        {"a date nobody writes", [] { return failure_of(parse_date_phrase("someday", 0)); }, Kind::InvalidInput,
         "Could not parse date: 'someday'. Use YYYY-MM-DD HH:MM, MM/DD/YYYY, 'tomorrow', or 'in N days'"},
        {"a session that is not there", [&] { return running.kill("nope"); }, Kind::NotFound,
         "session not found: nope"},
        {"a cell that is not there",
         [&] { return failure_of(apply_notebook_edit(notebook, {.cell_id = "c9"}, "a.ipynb")); }, Kind::NotFound,
         "Cell not found: c9"},
        {"a source the target does not convert from",
         [] { return failure_of(render_document({}, "xlsx", "md", "# x", "x")); }, Kind::InvalidInput,
         "xlsx converts from .csv (got .md). Write the data as CSV first."},
        {"a renderer this build lacks", [] { return failure_of(render_document({}, "pdf", "md", "# x", "x")); },
         Kind::Failed, "PDF rendering is not available in this build"},
        {"no database", [] { return save_calendar_prefs(nullptr, {}); }, Kind::Unavailable, "DB store not available"},
        {"an account without an outgoing server", [] { return send_from(MailAccount{}, {}); }, Kind::InvalidInput,
         "Failed to send the message: the account has no outgoing server"},
        {"a registry that has shut down", [&] { return failure_of(closed.spawn_background("true", std::nullopt, {})); },
         Kind::Closed, "failed to spawn: the application is shutting down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto done = c.call();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().kind, c.kind);
        EXPECT_EQ(done.error().message(), c.text);
    }
}

}  // namespace
}  // namespace orvo::tools::os
