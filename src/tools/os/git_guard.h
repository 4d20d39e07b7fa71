#pragma once
// Git run from the shell resource without the programs a repository can
// configure for reading. A repository's own config (an unpacked archive
// brings its .git/config along) can name programs that git starts on its
// own: an fsmonitor hook on every index refresh, hooks such as
// post-index-change (git status writes the index), an external diff or a
// textconv filter for diffs, a pager. So every git command of a text gets
// "-c core.fsmonitor=false" (a speed-up only), and the read-only ones
// (status, log, diff, show, branch, blame) also "-c core.hooksPath=/dev/null
// --no-pager" and, where they show diffs, "--no-ext-diff --no-textconv"
// right after their sub-command. Commands that change a repository keep
// their hooks: running them is what the user approved.
#include <string>
#include <string_view>

namespace orvo::tools::os {

// The command text with those words put in after each git word and each
// read-only sub-command word; any other text is unchanged.
std::string guard_git_commands(std::string_view command);

}  // namespace orvo::tools::os
