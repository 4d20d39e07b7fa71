// A notebook file as the notebook tool reads it: parsed, listed, and edited
// in each mode. A parse error never quotes the input; an edit either
// succeeds or leaves the document as it was; the document still has its
// cells array afterwards, and its rewrite reads back as the same document
// and grows the text by a bounded factor only, however deep it nests.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "tools/os/notebook.h"

namespace fuzz = orvo::fuzz;
namespace os = orvo::tools::os;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto nb = os::parse_notebook(text);
    if (!nb) {
        ORVO_FUZZ_CHECK(nb.error().message().starts_with("invalid JSON at byte "));
        return 0;
    }
    if (!nb->is_object() || !nb->contains("cells") || !(*nb)["cells"].is_array()) return 0;
    (void)os::list_notebook_cells(*nb, "/nb.ipynb");
    const std::size_t cells = (*nb)["cells"].size();
    const std::string id = cells > 0 ? std::to_string(size % cells) : std::string("0");
    for (const char* mode : {"replace", "insert", "delete", "other"}) {
        nlohmann::json copy = *nb;
        os::NotebookEdit edit{id, "src", std::string(size % 2 ? "code" : "markdown"), mode};
        auto r = os::apply_notebook_edit(copy, edit, "/nb.ipynb");
        if (!r) ORVO_FUZZ_CHECK(copy == *nb);
        ORVO_FUZZ_CHECK(copy["cells"].is_array());
        // Every string came through the reader, so all of them are UTF-8.
        const std::string text = os::notebook_text(copy);
        ORVO_FUZZ_CHECK(text.size() <= 40 * size + 4096);
        auto again = os::parse_notebook(text);
        ORVO_FUZZ_CHECK(again && *again == copy);
    }
    return 0;
}
