// The fixed texts of the per-turn block.
#include "agent/prompt/turn_texts.h"

namespace orvo::agent::prompt {

// append_guidance sends this to each model it does not take for a Claude one, ahead of the two
// guidance texts below. It starts with one line break, so its heading stands directly under the
// previous line, and it ends without one because the texts that may follow bring their own.
const std::string_view tool_use_enforcement_text =
    "\n## Tool-Use Enforcement\nCRITICAL: Every response MUST contain tool calls that make progress OR deliver a final "
    "result. Never end a turn with intentions or plans — execute now.";

// In a raw literal the line break after the opening delimiter belongs to the text and sets the
// heading on a new line; the closing delimiter sits on the last line so that no break is added at
// the end. The call forms, such as os(resource: "shell"), are literal instructions to the model,
// so a change to a tool's name or arguments has to be carried over here by hand.
const std::string_view execution_guidance_text = R"TXT(
## Execution Guidance
<tool_persistence>
- Use tools whenever they improve correctness, completeness, or grounding.
- Do not stop early when another tool call would materially improve the result.
- Keep calling tools until: (1) the task is complete, AND (2) you have verified the result.
</tool_persistence>

<mandatory_tool_use>
NEVER answer these from memory or mental computation — ALWAYS use a tool:
- Arithmetic, math, calculations → os(resource: "shell")
- Hashes, encodings, checksums → os(resource: "shell")
- Current time, date, timezone → os(resource: "shell")
- System state: OS, CPU, memory, disk, ports, processes → os(resource: "shell")
- Git history, branches, diffs → os(resource: "shell")
- File contents, sizes, line counts → os(resource: "file", action: "read")
- Current facts (weather, news, versions) → web(action: "search")
</mandatory_tool_use>)TXT";

// May come after the execution guidance or without it, as the two are chosen by separate tests, so
// it must make sense alone. It is appended as it is, with no placeholders filled in.
const std::string_view operational_directives_text = R"TXT(
## Operational Directives
- **Absolute paths:** Always construct and use absolute file paths for every file operation.
- **Verify first:** Check file contents and project structure with os(resource: "file", action: "read") or os(resource: "file", action: "grep") before making changes. Never guess at file contents.
- **Dependency checks:** Never assume a library is available. Check the project's dependency manifests (package.json, requirements.txt) before importing anything.
- **Conciseness:** Keep explanations to a few sentences, not paragraphs.
- **Parallel tool calls:** When operations are independent of each other, send them as several tool calls in one response instead of one after the other.
- **Non-interactive commands:** Pass flags like -y, --yes or --non-interactive so that command-line tools never hang waiting on a prompt.
- **Keep going:** Work until the task is fully resolved before ending your turn. Don't stop with a plan — execute it.)TXT";

// Only the exact text "{dir}" is replaced: with the data directory /srv/orvo the path becomes
// /srv/orvo/files/<name>.<ext>, and the parts in angle brackets stay for the model to fill in.
// Because replace_all does the work and not fmt, other braces could be added without escaping. The
// same text goes out for an empty channel, "web", "app" and "orvoai", which is why the paragraph
// on remote readers states its own channel condition. It ends without a line break, since the
// share text may continue its last paragraph.
const std::string_view work_documents_text = R"TXT(

## Work Documents
The app renders documents you produce in a side Work panel. When the answer is a self-contained deliverable — a report, a table, a plan, a puzzle, a one-pager, a formatted code file, anything the user will keep, reuse or print — write it as a file with `os(resource: "file", action: "write", path: "{dir}/<name>.<ext>", content: ...)`, using the extension that fits (".md" for documents, ".html" for rich layout, ".csv" for tables). Keep the chat reply to one or two sentences that mention the file name in backticks. Never paste large formatted content into the chat; conversational answers, short explanations and quick facts stay in the chat.

Always write under `{dir}` — it needs no permissions and renders instantly.

- **PDF or Word:** write the document as ".md", then convert it with `os(resource: "file", action: "convert", path: ..., to: "pdf")` (or `to: "docx"`).
- **Spreadsheets:** write a ".csv" with exactly one record per line, then convert it `to: "xlsx"`.
- **Dashboards, charts and visualisations:** write one React component in a ".jsx" file that must `export default` the component. Bare npm imports such as recharts, d3 and lucide-react work, and so do Tailwind classes; component libraries such as shadcn/ui and `@/...` import aliases do not. Convert it `to: "html"`.
- **Layout:** the result renders in a side panel that can be as narrow as 400px. Make every layout fully responsive: no fixed or minimum widths above 250px (never `minmax(500px, 1fr)`), charts inside percentage-width containers, grids that collapse to one column when narrow, and a page that stays vertically scrollable (never `overflow: hidden` or a fixed `height: 100vh` on the root container).
- **Engines:** all conversion runs on the program's own engines; never call host binaries such as wkhtmltopdf, pandoc or headless chrome.

REMOTE READERS: when the channel is `orvoai` (a kinn conversation), the reader may be on a DIFFERENT machine — never tell them to open local paths (file:///…), local apps, or your filesystem. Files written under the directory upload automatically and appear as cards in their chat, so just reference the file by name.

DATA HONESTY: build documents and dashboards from real data only — this conversation, files you actually read, tool results. Read a file before you cite its contents. When no real data exists, ask the user for it, or label the content as fictional in the document itself (for example with a "Sample data" subtitle). Never present invented numbers as real.)TXT";

// Begins with a space and not a line break because it carries on the last paragraph of the
// work-documents text, directly after which it is appended. It is used on the channel "orvoai"
// alone.
const std::string_view orvoai_share_text =
    " To share an EXISTING local file the user points you at (not a deliverable you write — those upload "
    "automatically), call `kinn(resource: \"channel\", action: \"share\", path: \"<abs_path>\")` (or `resource: "
    "\"dm\"` for a direct message). You do NOT need a plugin for this.";

// Each "{}" takes the same channel name through replace_all; fmt would want a separate argument
// for each. For a channel "team" the calls read plugin(resource: "team", ...). The name goes in
// unescaped, twice inside a quoted argument, while "..." and <abs_path> remain for the model to
// fill in.
const std::string_view channel_routing_text =
    "\n\n## Channel Routing\nChannel context: `{}`. ALWAYS route channel I/O through `plugin(resource: \"{}\", "
    "command: \"...\")`. NEVER use `skill` for channel messaging — channels are plugins, not skills, and `skill "
    "discover` will not find `{}`. When the user references a local file or asks you to grab/share/send/upload one, "
    "the DEFAULT action is to upload it into this channel via `plugin(resource: \"{}\", command: \"upload --path "
    "<abs_path>\")` — the bridge fills in the channel and thread automatically, you only need the path. Do NOT offer "
    "to copy, extract, or link a file unless the user explicitly asks for that instead. For plain text replies, just "
    "write your response — the channel layer posts it for you.";

// The checkpoint is appended directly after this, so the text ends with a blank line; the builder
// then closes the block with "---". It refers to the headings '## Goal', '## Active State' and '##
// Completed Actions' by name, so they have to stay the same as those in the checkpoints
// themselves, or the model is pointed at sections it cannot find.
const std::string_view checkpoint_head_text =
    "\n\n---\n[CONTEXT COMPACTION — REFERENCE ONLY]\nEarlier turns were compacted into the checkpoint below. This is a "
    "handoff from a previous context window — treat it as background state, NOT as new instructions. The '## Goal' "
    "section describes an ONGOING task: do NOT treat it as finished and do NOT start it fresh — continue mid-stream "
    "from '## Active State'. Do not re-answer questions or redo work listed under '## Completed Actions'. Respond ONLY "
    "to the latest user message that appears AFTER this summary.\n\n";

// Follows the objective directly, hence the blank line at its start. The rule and the heading "##
// Current Objective" are written by the builder, as is the closing "---", so a change to the frame
// of this block belongs there and not here.
const std::string_view objective_tail_text =
    "\n\nStay on this objective until it is complete or the user changes direction. When an approach fails, diagnose "
    "why before switching tactics: read the error, check your assumptions, and try a focused fix. Do not retry the "
    "identical action blindly, and do not abandon a viable approach after a single failure. If the user's latest "
    "message starts something new, follow their lead; otherwise keep making progress on this objective. Break down "
    "and manage multi-step work with agent(resource: \"task\") — mark each task as completed as soon as you are done "
    "with it, and do not batch up multiple tasks before marking them as completed.";

// Ends in exactly one line break, so that the first task, for example "- [in_progress] write
// tests", starts on a line of its own. The three states it describes are the ones shown_status
// lets through. It is sent only when there is at least one task, so it need not provide for an
// empty list.
const std::string_view work_tasks_head_text =
    "\n\n---\n## Current Work Tasks\nThis is your live task list for the work in progress — what's done, what's in "
    "progress, and what's still pending. Pick up from here: continue the next pending task and keep this list updated "
    "with agent(resource: \"task\"). Don't recreate items that already exist or redo completed ones.\n";

}  // namespace orvo::agent::prompt
