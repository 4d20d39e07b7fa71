#pragma once
// The desktop's own open dialog: the window shell's when the program has
// windows, else the FileChooser portal of the session bus; files (several
// at once) or one folder. One dialog at a time.
//
//   auto picked = platform::open_file_dialog(platform::DialogKind::files);
//   if (!picked) ... picked.error().kind == DialogFailure::busy ...
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvo::platform {

enum class DialogKind { files, folder };

enum class DialogFailure {
    busy,         // another dialog is open
    unavailable,  // no session bus, or no portal on it
    failed,       // the portal ended the dialog with an error
};

struct DialogError {
    DialogFailure kind;
    std::string detail;  // the bus's text, for the log
};

// The chosen paths in the dialog's order (empty when the user cancelled);
// paths that are not valid UTF-8 are left out. Blocks until the dialog ends.
std::expected<std::vector<std::string>, DialogError> open_file_dialog(DialogKind kind);

// Ends a dialog that is waiting (at shutdown) as unavailable.
void abandon_file_dialog();

// The window shell's dialog: it starts one on its own loop and calls `done`
// once, from any thread, with the chosen paths (empty: cancelled) or none
// when the dialog failed. Set once the windows run; empty: none.
using NativeDialogDone = std::function<void(std::optional<std::vector<std::string>>)>;
using NativeFileDialog = std::function<void(DialogKind, NativeDialogDone)>;
void set_native_file_dialog(NativeFileDialog dialog);

}  // namespace orvo::platform
