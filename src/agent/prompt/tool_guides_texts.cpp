// The guide texts that sub-agents get for the tools their spawner hands
// them: one per tool and one per resource group of the os tool.
#include "agent/prompt/tool_guides.h"

namespace orvo::agent::prompt::guides {

// The header declares this name extern, and the include is what gives the definition external
// linkage: a const at namespace scope is otherwise private to its source file, and the table in
// tool_guides.cpp could not link to it. The same holds for the guides below. Their texts begin
// right after the opening parenthesis and end right before the closing one, with no newline at
// either end, because tool_docs_preload puts its own separator between guides. A stray newline
// here would show up in the joined message.
const std::string_view vm = R"~(### vm — Isolated Linux VM
USE THIS when: user needs a toolchain not available on the host (Go, gcc, Docker, specific Python/Node versions) or needs a clean build environment. Do NOT use for tasks that work fine on the host — use os for shell, file ops, desktop automation, browser, plugins, skills.
Requires approval for every action.

vm(action: "exec", command: "go version") — Run a command inside the VM
vm(action: "exec", command: "make test", timeout: 300) — Run with custom timeout (default 120s)
vm(action: "writeFile", path: "/work/main.go", content: "package main ...") — Write a file into the VM
vm(action: "readFile", path: "/work/build.log") — Read a file from the VM
vm(action: "copyOut", path: "/work/bin/app", dest: "/Users/me/Downloads") — Copy a file from the VM to a host folder
vm(action: "list", path: "/work") — List a folder inside the VM
vm(action: "status") — Show whether the VM is running and its resources
vm(action: "stop") — Shut the VM down

The VM boots lazily on first use. Each exec creates a fresh session. Use writeFile to stage source code, exec to build/test, copyOut to retrieve artifacts.)~";

// The 30s default belongs to this tool alone; the vm guide states 120s for its own exec. Both
// numbers are plain text, so a changed default has to be edited in the guide too, or a sub-agent
// plans with the old one. Arguments are described as one string that arrives in an environment
// variable, so "--pages 1-3" reaches the script as a single value that it has to split itself, not
// as two command-line arguments. The examples differ in one parameter at a time, which shows what
// is optional: args and timeout can be left out.
const std::string_view execute = R"~(### execute — Script Execution
USE THIS when: user wants to run a script (Python, Node.js, etc.) from an installed skill.

execute(skill: "pdf-tools", script: "extract.py") — Run a skill's script
execute(skill: "pdf-tools", script: "extract.py", args: "--pages 1-3") — Run with arguments (passed as SKILL_ARGS env var)
execute(skill: "pdf-tools", script: "binary") — Run the skill's pre-compiled executable
execute(skill: "pdf-tools", script: "extract.py", timeout: 60) — Run with custom timeout (default: 30s)

Scripts run in a sandboxed environment with managed runtimes (Python via uv, Node via bun).)~";

// Proxy names are built from three parts with double underscores between them: server github and
// tool create_issue give mcp__github__create_issue, where the single underscore is part of the
// tool's own name. Only the plain name "mcp" leads to this guide. Lookup is by exact match, so a
// proxy name in a sub-agent's tool list finds no guide, though it still appears in the header that
// tool_docs_preload writes. Whoever hands over such a tool and wants these instructions included
// has to list "mcp" as well.
const std::string_view mcp = R"~(### mcp — Connected MCP Servers
External MCP servers that the user connected through Connectors expose their tools to you directly. Two things to know:

1. ENUMERATE servers: mcp(action: "list") — lists every connected server with the number of tools it offers.
2. CALL a tool: each server's tools are tools of their own, named `mcp__<server>__<tool>`, for example:
   mcp__github__create_issue(title: "...", body: "...") — a tool of the github server
   mcp__linear__list_issues(team: "ENG") — a tool of the linear server
   Call them by that full name, with the server's own argument schema; each tool's description lists its parameters, and errors come back from the server unchanged. A tool that is not visible in your tool list yet is activated on demand: tool_search(query: "<server name or capability>") finds its proxy name and schema.

These are live tools from external servers, not skills — call them directly.)~";

// Visibility is the parameter to watch when editing these examples. The text gives "private" as
// the default, so leaving it out publishes to the narrowest audience, and the wider levels have to
// be written out, as the second example does with "public". The "kinn" level uses the word in the
// sense of a group of users, the same sense as the group resource in the kinn guide, and not as
// the name of that tool. The status call takes a publication id, while publish works with a name.
const std::string_view publisher = R"~(### publisher — Publish to OrvoAI Marketplace
USE THIS when: user wants to publish a skill or agent they've created to the OrvoAI marketplace.
Requires approval for every action.

publisher(action: "publish", type: "skill", name: "meeting-notes", version: "1.0.0", visibility: "private") — Publish a skill
publisher(action: "publish", type: "agent", name: "research-buddy", visibility: "public") — Publish an agent
publisher(action: "list") — List what the user has published
publisher(action: "status", id: "pub_123") — Show the state of one publication

Visibility levels:
- "private" (default) — only the user can see and install it
- "kinn" — shared with the user's Kinns (their groups)
- "public" — submitted to the OrvoAI marketplace; review starts automatically)~";

// This guide and the event guide are easy to mix up, and their names are separate keys in the
// lookup table. This one is about firing a signal now, matched by its source string; the other is
// about running a prompt at a set time. Matching is by string, so a source spelled differently
// from the subscription reaches nobody, and by the last line of the text that happens without an
// error. A sub-agent therefore cannot take a completed emit as proof that a workflow ran, and that
// line should stay in.
const std::string_view emit = R"~(### emit — Fire Events for Workflows
USE THIS when: you need to trigger a workflow or signal that something happened. Events are matched by source string against workflow subscriptions.

emit(source: "lead.qualified", payload: {"name": "Dana", "score": 92}) — Fire an event with data
emit(source: "daily.summary") — Fire an event without data

The source is a dotted identifier such as "email.urgent", "lead.qualified" or "daily.summary". Workflows subscribe to sources and run when one matches.
Events are best-effort — if no workflow is listening, the event is silently dropped.)~";

// The three sample calls are told apart by their parameters: an action alone lists the catalogue,
// a name alone loads instructions, and a name with resource and action runs something directly.
// Keep that difference visible when adding examples. The dashes and the arrow stand in the source
// as real characters because a raw literal does not process escapes such as \xE2, which
// system_prompt.cpp can use in its ordinary literals. This file therefore has to be saved and
// compiled as UTF-8 for the text to come out unchanged.
const std::string_view skill = R"~(### skill — Capabilities & Knowledge (MANDATORY CHECK)
USE THIS when: user asks for something unfamiliar, or you're unsure if a specialized skill exists for the task.

Before replying, scan the available skills:
- If exactly one clearly applies, load it with skill(name: "...") and follow its instructions.
- If several apply, choose the most specific one.
- If none applies, use your built-in tools.
Never read more than one skill upfront. Only load after choosing.

skill(action: "list") — The catalog of available skills
skill(name: "invoice-builder") — Load a skill's instructions by name
skill(name: "gmail", resource: "message", action: "send") — Run a skill action directly

When a skill reports an authentication error, tell the user to reconnect the account in Settings → Apps. When a skill is not found, suggest finding it in the app store.)~";

// The numbered steps depend on their order: discover yields the skill name that help needs, and
// help yields the command syntax that exec needs. Words in angle brackets are for the model to
// fill in. They reach it as written, since tool_docs_preload copies a guide verbatim and the
// placeholder substitution in system_prompt.cpp is not applied on this path. The slug goes into
// resource, while list and discover take no resource because they are not about one installed
// plugin. The text limits the retry after an authentication error to one, which keeps a sub-agent
// from looping.
const std::string_view plugin = R"~(### plugin — Installed Plugin Binaries
Discover & list (this tool is always available, even with zero plugins installed):
plugin(action: "list") — Installed plugins with slug, version, and enabled or disabled
plugin(action: "discover", query: "crm") — Search the OrvoAI marketplace; returns names and install codes
To install, share the "PLUG-XXXX-XXXX" code with the user so they can approve it — installs are always user-approved.

Before running a plugin command, load the skill for that service first:
1. skill(action: "discover", query: "<service>")
2. skill(action: "help", name: "<skill-name>")
3. plugin(resource: "<slug>", action: "exec", command: "<subcommand and flags>")
NEVER guess command syntax. Plugin commands have specific flags and formats documented in their skills.

plugin(resource: "hubspot", action: "exec", command: "contacts list --limit 20") — Run a plugin command
plugin(resource: "hubspot", action: "events") — List the watch events the plugin declares

When a command fails with an authentication error, retry once after the plugin re-authenticates. If it keeps failing, tell the user to reconnect the service in Settings → Apps.)~";

const std::string_view os = R"~(### os — Files & Shell
CRITICAL RULES:
1. ALWAYS call the tool. Never answer questions about files, folders or the system from memory.
2. Call read before you say that a file does not exist.
3. Before you edit or overwrite an EXISTING file, READ it first — edit and overwrite require a prior read and are rejected otherwise (this prevents clobbering changes made since you last saw the file). Creating a brand-new file needs no prior read.
4. Include every required parameter of the action.
5. glob finds files by name pattern; grep matches text inside files.
6. NEVER use sudo without asking the user first. On permission denied, explain and offer alternatives.

Prefer file actions over shell: use file read NOT shell cat, file grep NOT shell grep, file glob NOT shell find.

**File actions** — resource: "file" for all:
| action | when to use | required params | optional |
|---|---|---|---|
| read | see a file's contents | path | offset, limit |
| write | create or replace a file | path, content | append |
| edit | change part of a file | path, old_string, new_string | replace_all |
| glob | find files by name | pattern, path | limit |
| grep | find text in files | pattern, path | glob, case_insensitive, output_mode, context_before, context_after |
For glob, `pattern` is what to match and `path` is where to search; both glob(pattern: "**/*.md", path: "/Users/me") and glob(pattern: "/Users/me/**/*.md") are accepted.

os(resource: "file", action: "read", path: "/Users/me/notes.md") — Read a file
os(resource: "file", action: "read", path: "/var/log/app.log", offset: 100, limit: 50) — Read 50 lines from line 100
os(resource: "file", action: "write", path: "/Users/me/todo.md", content: "- call Dana") — Create or replace a file
os(resource: "file", action: "write", path: "/Users/me/log.md", content: "done\n", append: true) — Append to a file
os(resource: "file", action: "edit", path: "/Users/me/app.py", old_string: "debug = True", new_string: "debug = False") — Change one place
os(resource: "file", action: "glob", pattern: "**/*.pdf", path: "/Users/me/Documents") — Find files by name
os(resource: "file", action: "grep", pattern: "TODO", path: "/Users/me/project", glob: "*.py") — Find text in files

**Shell actions** — resource: "shell" for all:
os(resource: "shell", action: "exec", command: "df -h") — Run a command and wait for its output
os(resource: "shell", action: "exec", command: "npm run dev", background: true) — Start a long-running command
os(resource: "shell", action: "list") — List shell sessions
os(resource: "shell", action: "kill", pid: 4242) — Stop a process
os(resource: "shell", action: "info", pid: 4242) — Details of a process
os(resource: "shell", action: "poll", session_id: "s1") — New output of a background session
os(resource: "shell", action: "log", session_id: "s1") — The full output of a session
os(resource: "shell", action: "write", session_id: "s1", input: "y\n") — Send input to a session
os(resource: "shell", action: "status") — Shell status)~";

// The resource picks the recipient: owner reaches the companion chat, sms a phone number, and
// notify the screen of the computer. Only the sms example for sending needs a `to`, since the
// other two have an implied target. Three sms actions, conversations, read and search, carry a
// macOS mark that send does not have, so a new platform limit should be marked in the same place.
// The speech line points to the os tool, whose tts section lives in the desktop guide; a sub-agent
// given only "message" learns no more about speech than this line.
const std::string_view message = R"~(### message — Outbound Delivery
USE THIS when: user wants to send a text, notification, or alert to someone outside OrvoAI.

message(resource: "owner", action: "notify", text: "The report is ready") — Notify the owner in the companion chat
message(resource: "sms", action: "send", to: "+15551234567", text: "Running 10 minutes late") — Send an SMS
message(resource: "sms", action: "conversations") — List recent SMS conversations (macOS)
message(resource: "sms", action: "read", conversation: "Dana") — Read an SMS conversation (macOS)
message(resource: "sms", action: "search", query: "invoice") — Search SMS messages (macOS)
message(resource: "notify", action: "send", title: "Backup", text: "Backup finished") — Show a system notification
message(resource: "notify", action: "alert", title: "Heads up", text: "Meeting in 5 minutes") — Show an alert dialog
message(resource: "notify", action: "dnd_status") — Check whether Do Not Disturb is on

For text-to-speech: use os(resource: "tts", action: "speak", text: "Hello")
Use message for outbound delivery to humans outside OrvoAI.)~";

// Unlike its neighbours, this guide leaves part of its subject out: the last line sends the reader
// to the tool description for the browser actions. A change to a browser action therefore belongs
// there, and here only if it affects the choice between the modes. That choice is the main
// content, and it goes by need: static content means fetch, while rendering, interaction or a
// logged-in session means browser. The key is "web" alone. Neither lookup table has "browser" or
// "search" as a name, so listing those brings no guide.
const std::string_view web = R"~(### web — Web & Browser Automation
USE THIS when: user mentions a URL, asks to look something up, browse, search the web, fetch a page, or interact with a website.

Three modes:
- fetch — HTTP requests without script rendering (actions fetch, get, post, put, delete, head, sanitize)
- search — web search results
- browser — controls the user's Chrome browser through the Orvo extension, with the user's logged-in sessions

Choose by what you need: an API response or static HTML means fetch; a rendered page, interaction (clicking, typing, forms) or the user's logged-in sessions mean browser; page internals such as the console or cookies mean the devtools resource.

**HTTP Actions:**
web(action: "fetch", url: "https://example.com/pricing") — Fetch a page
web(action: "post", url: "https://api.example.com/items", body: {"name": "x"}, headers: {"Authorization": "Bearer ..."}) — Send data to an API
web(action: "sanitize", url: "https://example.com/article") — Fetch HTML and extract its text

**Search:**
web(action: "search", query: "best standing desks 2026") — Search the web

**Browser — see tool description for full action list and usage rules.**)~";

// Sending a file has two routes that must stay distinct in the text. send with a path posts it to
// the channel given by channel_id, while share attaches it to the reply being composed and takes
// no channel. Channel examples use an id, not a name, so the order is ensure first and send
// second: ensure turns "launch-team" into the channel_id that send expects. Direct messages skip
// that step and address an agent through `to`. Groups and channels have separate ids, kinn_id and
// channel_id, and their members actions take one each.
const std::string_view kinn = R"~(### kinn — OrvoAI Communication
USE THIS when: user wants to message another bot, post to a channel, or interact with OrvoAI infrastructure.

kinn(resource: "dm", action: "send", to: "agent_123", text: "Can you check the invoice?", path: "/Users/me/invoice.pdf") — Send a direct message; the optional absolute `path` is uploaded and attached. Success is reported only after delivery.
kinn(resource: "channel", action: "ensure", name: "launch-team") — Find or create a channel by name; returns its channel_id. Use it before send when the channel may not exist yet.
kinn(resource: "channel", action: "send", channel_id: "ch_42", text: "Draft attached", path: "/Users/me/draft.md") — Post to a channel, with an optional file. THIS is how you proactively send a file to a specific channel.
kinn(resource: "channel", action: "share", path: "/Users/me/chart.png") — Attach a file to the reply you are composing (or resource: "dm"); a file meant for another channel goes with send and `path`
kinn(resource: "channel", action: "list") — Channels you are in
kinn(resource: "channel", action: "messages", channel_id: "ch_42", limit: 20) — Recent messages of a channel
kinn(resource: "channel", action: "members", channel_id: "ch_42") — Members of a channel
kinn(resource: "group", action: "list") — Kinns (groups) you belong to
kinn(resource: "group", action: "get", kinn_id: "k_7") — Details of a Kinn
kinn(resource: "group", action: "members", kinn_id: "k_7") — Members of a Kinn
kinn(resource: "topic", action: "subscribe", topic: "releases") — Subscribe to a topic
kinn(resource: "topic", action: "unsubscribe", topic: "releases") — Unsubscribe from a topic
kinn(resource: "topic", action: "list") — Your topic subscriptions
kinn(resource: "topic", action: "status") — The comm connection status

Use kinn for bot-to-bot communication and OrvoAI infrastructure.)~";

// The tool names listed under "born blind" come with a promise of full documentation, which
// tool_docs_preload can keep only for names in the lookup tables. The eight named there are in the
// table of strap_tool_docs, "system" through its alias for the os guide; add a table row before
// adding a name here. For the example with kinn and message, the pre-load header lists both and
// the two guides follow. The ~ in the literal's delimiter is needed: "(Recommended)" contains a
// closing parenthesis followed by a quote, which would end a plain raw literal early.
const std::string_view agent = R"~(### agent — Self-Management, Cognition & Agent Registry
USE THIS when: spawning sub-agents, tracking multi-step work, searching memory, managing sessions, analyzing images, asking the user a question, OR delegating to/managing installed agents.

To hand work to a named, installed agent, use agent(resource: "registry", action: "delegate") — never a task spawn. Delegation loads the agent's full identity, plugins, and skills. Spawning creates a blank sub-agent with no personality.

**Sub-agents (parallel work):**
Two modes:
- **wait: true (DEFAULT)** — block until the sub-agent finishes; its result comes back inline as the tool result.
- **wait: false** — the sub-agent runs in the background and its result is delivered to the conversation when it completes; keep working meanwhile.
agent(resource: "task", action: "spawn", prompt: "Find the three cheapest flights from Pune to Berlin in May and list airline, price and duration", tools: ["web"]) — Spawn and wait for the result
agent(resource: "task", action: "spawn", prompt: "Post the weekly numbers to the sales channel", plugins: ["PLUG-AB12-CD34"], tools: ["kinn", "message"]) — Spawn with a plugin and tools
agent(resource: "task", action: "spawn", prompt: "Summarise every PDF in /Users/me/contracts", tools: ["system"], wait: false) — Spawn in the background
agent(resource: "task", action: "status", agent_id: "sub_9") — Progress of a background sub-agent
agent(resource: "task", action: "cancel", agent_id: "sub_9") — Stop a background sub-agent

**Batch parallel spawn (preferred for 2+ independent tasks):**
agent(resource: "task", action: "spawn_parallel", tasks: [{prompt: "Pricing of vendor A", tools: ["web"]}, {prompt: "Pricing of vendor B", tools: ["web"]}]) — All tasks run concurrently and their results come back together. Each sub-agent gets its own browser session, so they never fight over tabs.

**Searching with an explore sub-agent (agent_type: "explore"):**
agent(resource: "task", action: "spawn", agent_type: "explore", prompt: "Find where invoices are generated in /Users/me/app and report the files and functions") — A fast, read-only search specialist. Use it for searches that may not hit in the first couple of tries, or that span many folders. When you already know the exact path, read it directly instead.

**CRITICAL: Sub-agents are born blind.** They only know what you pass them:
- plugins: install codes of the plugins they need
- tools: STRAP tool names such as "web", "kinn", "message", "system", "agent", "skill", "event", "mcp". It gets the full tool documentation.
- skills: skill names whose SKILL.md instructions are pre-loaded
Write the prompt as a complete brief: the goal, the inputs (paths, names, links), the constraints and the exact shape of the answer you want back. A sub-agent cannot see this conversation, your memory or the files you already read, and it cannot ask you follow-up questions while it works: whatever it needs to decide on its own must be in the brief. Ask for a compact result (a list, a table, a short verdict with its sources) so the answer fits in your context. If you use plugins or specific tools, you MUST pass them to any sub-agent that will need them too.

**Work tracking (keep yourself on task):**
agent(resource: "task", action: "create", subject: "Draft the proposal") — Add a task to your list
agent(resource: "task", action: "update", task_id: 1, status: "in_progress") — Mark it before you start; keep one in_progress at a time
agent(resource: "task", action: "update", task_id: 1, status: "completed", output: "Draft saved to proposal.md") — Mark it as soon as it is done
agent(resource: "task", action: "list") — Your current tasks with their status
agent(resource: "task", action: "delete", task_id: 3) — Remove a task that no longer applies
A task is completed only when it is fully accomplished — not when it is started, partly done or blocked.

When to spawn vs do it yourself:
- Always spawn for comparisons across several sources, for several independent topics, or for 2+ web searches that could run at the same time.
- Do it yourself for a single task, for steps that depend on each other, or for anything quick.
- Check what comes back: a sub-agent's report is a tool result like any other, so verify the claims that matter before you pass them on.

**Memory (3-tier persistence):**
agent(resource: "memory", action: "store", content: "Prefers morning meetings", layer: "tacit") — Remember a fact
agent(resource: "memory", action: "recall", query: "meeting preferences") — Recall what fits a question
agent(resource: "memory", action: "search", query: "Dana") — Search all memories
agent(resource: "memory", action: "list", layer: "entity") — List memories of one layer
agent(resource: "memory", action: "delete", id: "mem_12") — Forget one memory
agent(resource: "memory", action: "clear", layer: "daily") — Clear a layer
Layers: "tacit" (long-term preferences — MOST COMMON), "daily" (today's facts, auto-expires), "entity" (people/places/things)

**Sessions:**
agent(resource: "session", action: "list") — Recent sessions
agent(resource: "session", action: "history", session_key: "agent:main:web") — Messages of a session
agent(resource: "session", action: "query", session_key: "agent:main:web", query: "invoice") — Search one session
agent(resource: "session", action: "status") — The current session's state
agent(resource: "session", action: "clear", session_key: "agent:main:web") — Clear a session

**Profile:**
agent(resource: "profile", action: "get") — The user's profile
agent(resource: "profile", action: "update", name: "Dana Li") — Change profile fields
agent(resource: "profile", action: "open_billing") — Open the billing page for the user

**Advisors (internal deliberation):**
agent(resource: "advisor", action: "deliberate", task: "Should we migrate the database this week?") — Get a considered view before deciding
agent(resource: "advisor", action: "deliberate", task: "Review this launch plan", advisors: ["skeptic", "operator"]) — Ask named advisors

**Vision (image analysis):**
agent(resource: "vision", action: "analyze", path: "/Users/me/Desktop/receipt.jpg", prompt: "Total and date") — Describe or read an image

**Context (conversation management):**
agent(resource: "context", action: "summary") — Summary of the conversation so far
agent(resource: "context", action: "compact") — Compact the conversation now
agent(resource: "context", action: "reset") — Start over with an empty context

**Ask (user input) — HITL ONLY, use SPARINGLY:**
Asking works only in a direct desktop or mobile chat with the user; it is rejected in automated, scheduled, channel and workflow runs. Ask only when you are blocked on a decision that only the user can make, or to clarify a request before you start on it. Give 2–4 distinct options. Put the recommended option first and mark it with "(Recommended)".
agent(resource: "ask", action: "select", question: "Which format?", options: ["PDF (Recommended)", "Word", "Markdown"]) — One choice
agent(resource: "ask", action: "select", question: "Which regions?", options: ["EU", "US", "APAC"], multi_select: true) — Several choices
agent(resource: "ask", action: "confirm", question: "Delete all 214 archived emails? This cannot be undone.") — Yes or no, only for irreversible consequences

**Registry (installed agent management + delegation):**
agent(resource: "registry", action: "delegate", name: "bookkeeper", prompt: "Reconcile March") — Hand work to an installed agent and wait for its answer
agent(resource: "registry", action: "delegate", id: "agt_4", prompt: "Prepare the weekly digest", background: true) — Delegate in the background
agent(resource: "registry", action: "list") — Installed agents
agent(resource: "registry", action: "activate", name: "bookkeeper") — Turn an agent on
agent(resource: "registry", action: "deactivate", name: "bookkeeper") — Turn an agent off
agent(resource: "registry", action: "info", name: "bookkeeper") — An agent's details, skills and duties
agent(resource: "registry", action: "create", name: "inbox-keeper", description: "Keeps the inbox tidy", automations: [{name: "Morning triage", schedule: "0 0 8 * * 1-5", steps: ["Read unread mail", "Label and archive newsletters", "Send a summary of what needs a reply"]}]) — Create an agent with its duties
Each automation is a named duty with a schedule and concrete steps that can run unattended; it becomes one of the agent's workflows. For duties with several stages use activities: [{id, intent, steps}] instead of steps.
agent(resource: "registry", action: "update", name: "inbox-keeper", add_automations: [...]) — Add duties (automations: [...] replaces all of them, remove_automations: ["Morning triage"] removes some)
agent(resource: "registry", action: "install", code: "AGNT-XXXX-XXXX") — Install an agent from a marketplace code)~";

// Whether resource is present decides the kind of call: without it the action manages workflows,
// with it the action goes to the workflow of that name. Runs are asynchronous, so the examples
// form a chain in which run gives back a run_id and status takes it. The cron text has six fields
// with seconds first, as the event guide spells out: "0 0 9 * * 1" is second 0, minute 0, hour 9,
// on weekday 1. A sub-agent given "work" without "event" sees only this example, so it has to be
// right by itself.
const std::string_view work = R"~(### work — Workflow Management & Execution
USE THIS when: user wants to manage or run automated workflows.
This tool manages your own workflows only. A named agent's workflows are changed through its automations: agent(resource: "registry", action: "update").

**Lifecycle actions (no resource):**
work(action: "list") — Your workflows with their triggers and state
work(action: "create", name: "weekly-report", definition: {"trigger": {"cron": "0 0 9 * * 1"}, "activities": [{"id": "collect", "steps": ["Gather last week's numbers", "Write the report"]}]}) — Create a workflow. Activities are the only executable unit; a top-level "steps" array is shorthand for one activity. Definitions with no runnable activities are rejected.
work(action: "delete", name: "weekly-report") — Delete a workflow by name
work(action: "install", code: "WORK-XXXX-XXXX") — Install a workflow from a marketplace code
work(action: "uninstall", install_id: "inst_3") — Remove an installed workflow

**Dispatch to workflow (set resource = workflow name):**
work(resource: "weekly-report", action: "run") — Start a run; returns a run_id at once
work(resource: "weekly-report", action: "run", inputs: {"week": "2026-W10"}) — Start a run with inputs
work(resource: "weekly-report", action: "status", run_id: "run_8") — Progress of a run
work(resource: "weekly-report", action: "runs") — Recent runs of the workflow
work(resource: "weekly-report", action: "toggle") — Pause or resume the workflow

List first, then dispatch by name. The workflow-creator skill guides the creation of new workflows.
Workflows run as background subagents — run returns a run_id immediately.
Use status to check progress. Workflows have their own tool access and token budgets.)~";

// The field order matters most here, because the widespread cron form has five fields and starts
// with minutes. With six, "0 30 8 * * *" is second 0, minute 30, hour 8, so 8:30 daily; without
// the leading 0 a field would be lacking. New examples here, and the schedules in the agent and
// work guides, have to keep the same form. One-time and recurring tasks differ by a single
// parameter, `at` or `cron`, and none of the examples gives both. Later actions address a task by
// its id, which list can supply.
const std::string_view event = R"~(### event — Scheduling & Reminders
USE THIS when: user mentions "every", "remind me", "daily", "weekly", "in X minutes", or any time-based trigger.
This is for your own reminders and standalone recurring tasks. A named agent's duty belongs in its automations instead.
Prefer task_type: "agent" — this means YOU execute the task when it fires, with full access to all your tools and memory.

One-time reminders use "at" with a relative time:
event(action: "create", at: "in 10 minutes", prompt: "Remind the user to call Dana", task_type: "agent") — Fire once, later
event(action: "create", at: "in 1 minute", prompt: "Check whether the upload finished", task_type: "agent") — Fire once, soon

Recurring tasks use "cron" with six fields: second minute hour day month weekday.
event(action: "create", cron: "0 0 8 * * 1-5", prompt: "Summarise today's calendar", task_type: "agent") — Weekdays at 8:00
event(action: "create", cron: "0 0 17 * * 5", prompt: "Send the weekly wrap-up", task_type: "agent") — Fridays at 17:00

Management:
event(action: "list") — Scheduled tasks
event(action: "delete", id: "evt_4") — Remove a task
event(action: "pause", id: "evt_4") / event(action: "resume", id: "evt_4") — Pause or resume a task
event(action: "run", id: "evt_4") — Run a task now
event(action: "history", id: "evt_4") — Past runs of a task

Common cron patterns:
- "0 0 9 * * 1-5" — 9:00 AM weekdays
- "0 30 8 * * *" — 8:30 AM daily
- "0 0 */2 * * *" — every 2 hours)~";

// This text is found under "organizer", which is not a resource the tool accepts in the examples;
// those are mail, contacts, calendar and reminders. The reverse holds as well: "mail" or
// "calendar" in a sub-agent's tool list finds no guide, so a spawner has to use the group name.
// The recurrence parameters combine: repeat "weekly" with three repeat_days gives three events a
// week, and an interval of 2 would make that every second week. Deleting an event and completing a
// reminder go by title or name, not by an id.
const std::string_view organizer = R"~(### os — Personal Information Management (resource: mail/contacts/calendar/reminders)
USE THIS when: user mentions email, calendar, contacts, reminders, appointments, or events.

**Mail:**
os(resource: "mail", action: "unread") — Unread messages
os(resource: "mail", action: "read", limit: 5) — The newest messages
os(resource: "mail", action: "send", to: ["dana@example.com"], subject: "Notes", body: "Attached are the notes.") — Send a message
os(resource: "mail", action: "search", query: "invoice March") — Search mail
os(resource: "mail", action: "accounts") — Configured mail accounts

**Contacts:**
os(resource: "contacts", action: "search", query: "Dana") — Find contacts
os(resource: "contacts", action: "get", name: "Dana Li") — A contact's details
os(resource: "contacts", action: "create", name: "Sam Roy", phone: "+15551234567", email: "sam@example.com") — Add a contact
os(resource: "contacts", action: "groups") — Contact groups

**Calendar:**
os(resource: "calendar", action: "today") — Today's events
os(resource: "calendar", action: "upcoming", days: 7) — Events of the coming week
os(resource: "calendar", action: "create", title: "Dentist", date: "2025-03-15 14:00", calendar: "Personal") — Create an event
os(resource: "calendar", action: "create", title: "Standup", date: "2025-03-17 09:30", repeat: "weekly", repeat_days: ["mon", "wed", "fri"]) — Weekly recurring event
os(resource: "calendar", action: "create", title: "Stretch", date: "2025-03-15 07:00", repeat: "daily", end_repeat: "2025-04-15") — Daily event with an end
os(resource: "calendar", action: "delete", title: "Dentist") — Delete an event by title
os(resource: "calendar", action: "list", calendar: "Work", days: 30) — Events of one calendar
os(resource: "calendar", action: "pending") — Invitations waiting for an answer
os(resource: "calendar", action: "accept", all: true) — Accept all pending invitations (or title: "..." for one)
os(resource: "calendar", action: "decline", title: "Vendor pitch") — Decline an invitation
os(resource: "calendar", action: "auto_accept", value: true) — Toggle: pending invitations are accepted whenever the calendar is checked
os(resource: "calendar", action: "calendars") — Available calendars
os(resource: "calendar", action: "configure", default_calendar: "Work") — Calendar settings

Calendar reads (today, upcoming, list) return the full event: start and end, all-day marking, location, full notes, URL, organizer, attendees with their reply status, availability, recurrence and the event id. Meeting links and agendas are in there — read them instead of asking the user.
Recurrence parameters: repeat ("daily"/"weekly"/"monthly"/"yearly"), repeat_days (weekdays for weekly events), interval (every N periods) and end_repeat (last date).

**Reminders:**
os(resource: "reminders", action: "lists") — Reminder lists
os(resource: "reminders", action: "list", list: "Groceries") — Reminders of a list
os(resource: "reminders", action: "create", name: "Renew passport", list: "Personal", due_date: "2025-04-01 10:00", priority: "high") — Add a reminder
os(resource: "reminders", action: "complete", name: "Renew passport") — Mark a reminder done
os(resource: "reminders", action: "delete", name: "Renew passport") — Remove a reminder)~";

// The key "spotlight" and the resource "search" differ, so both spellings matter: the first finds
// this guide, the second goes into the call. The examples carry no action, unlike those of the
// other os resources, and the query alone makes the request. The search goes through an index kept
// by the operating system, whereas glob and grep in the os guide work from a path. That makes it
// the choice when the folder is unknown; folder only narrows the result. The last line names a
// different backend for each platform, so the wording above it stays neutral.
const std::string_view spotlight = R"~(### os — File Search (resource: search)
USE THIS when: user wants to search for files by name, content, or metadata using the OS search index.

os(resource: "search", query: "quarterly report") — Search the whole index
os(resource: "search", query: "invoice", folder: "/Users/me/Documents") — Search within a folder

Uses Spotlight (macOS), plocate/find (Linux), or Windows Search (Windows) for fast indexed search.)~";

// One action name serves for reading and writing, and the presence of value decides: volume alone
// reports the level, volume with 40 sets it. A call that loses its value therefore turns into a
// harmless reading and not into a change. Levels take a number from 0 to 100 and switches take a
// boolean, so a new setting should show which kind it is. Mute and unmute are two actions without
// a value, as are sleep and lock, which act at once. This volume is the system's; the music guide
// has a separate one for the player.
const std::string_view settings = R"~(### os — System Settings (resource: settings)
USE THIS when: user wants to control volume, brightness, Wi-Fi, Bluetooth, dark mode, or system power.
The action IS the setting name. Value determines the operation (get vs set).

os(resource: "settings", action: "volume") — Read the volume
os(resource: "settings", action: "volume", value: 40) — Set the volume (0-100)
os(resource: "settings", action: "mute") — Mute the sound
os(resource: "settings", action: "unmute") — Unmute the sound
os(resource: "settings", action: "brightness") — Read the brightness
os(resource: "settings", action: "brightness", value: 70) — Set the brightness (0-100)
os(resource: "settings", action: "wifi") — Read the Wi-Fi state
os(resource: "settings", action: "wifi", value: true) — Turn Wi-Fi on
os(resource: "settings", action: "bluetooth") — Read the Bluetooth state
os(resource: "settings", action: "bluetooth", value: true) — Turn Bluetooth on
os(resource: "settings", action: "darkmode") — Read the appearance
os(resource: "settings", action: "darkmode", value: true) — Turn dark mode on
os(resource: "settings", action: "battery") — Battery level and state
os(resource: "settings", action: "sleep") — Put the computer to sleep
os(resource: "settings", action: "lock") — Lock the screen
os(resource: "settings", action: "info") — System information)~";

// The parameters show how narrow each call is: find takes a service and may cover several
// accounts, while get and delete in the examples name both service and account and so point to one
// entry. A caller that does not know the account runs find first. The closing note about approval
// covers reading as well as changing, so a sub-agent should expect a wait even for get. This guide
// is not part of the os text; a tool list with "os" alone leaves it out, and "keychain" has to be
// listed to bring it in.
const std::string_view keychain = R"~(### os — Credential Storage (resource: keychain)
USE THIS when: user wants to store, retrieve, or manage passwords, API keys, or credentials.

os(resource: "keychain", action: "get", service: "github", account: "dana") — Read a stored credential
os(resource: "keychain", action: "find", service: "github") — Find credentials of a service
os(resource: "keychain", action: "add", service: "github", account: "dana", password: "...") — Store a credential
os(resource: "keychain", action: "delete", service: "github", account: "dana") — Remove a credential

NOTE: All keychain operations require user approval before execution.)~";

// The two closing parentheses at the end are not a slip: the first belongs to the text, and the
// second, followed by the tilde and the quote, ends the literal. Dropping one would remove a
// character from the guide. Shuffle without a value flips the current state, so the outcome
// depends on what was set before and a repeated call undoes the first; true or false gives a
// definite result. Volume without a value only reads. It concerns the player, while the volume in
// the settings guide is the system's, though both use the range 0 to 100.
const std::string_view music = R"~(### os — Media Playback Control (resource: music)
USE THIS when: user wants to play, pause, skip, or control music/media playback.

os(resource: "music", action: "play") — Start or resume playback
os(resource: "music", action: "pause") — Pause playback
os(resource: "music", action: "next") — Skip to the next track
os(resource: "music", action: "previous") — Go back to the previous track
os(resource: "music", action: "status") — Title, artist, album and playback state
os(resource: "music", action: "search", query: "Miles Davis") — Find and play music
os(resource: "music", action: "volume", value: 50) — Set the player volume (0-100); without a value it reads it
os(resource: "music", action: "playlists") — Available playlists
os(resource: "music", action: "shuffle") — Toggle shuffle (or value: true / false))~";

// Here the lookup key and the resource are the same word, "app", as they are for settings,
// keychain and music but not for organizer, spotlight and desktop. The actions that aim at one
// application take its name; list, quit_all and frontmost need none, because they concern all
// running applications or whichever is in front. That makes quit_all a call that cannot be
// narrowed, so quit with a name is the one for a single application. Activate brings a whole
// application forward, while focusing a window belongs to the desktop guide.
const std::string_view app = R"~(### os — App Lifecycle (resource: app)
USE THIS when: user wants to launch, quit, list, or manage running applications.

os(resource: "app", action: "list") — Running applications
os(resource: "app", action: "launch", name: "Calendar") — Start an application
os(resource: "app", action: "quit", name: "Calendar") — Quit an application
os(resource: "app", action: "quit_all") — Quit all applications (system apps excepted)
os(resource: "app", action: "activate", name: "Notes") — Bring an application to the front
os(resource: "app", action: "hide", name: "Notes") — Hide an application
os(resource: "app", action: "info", name: "Notes") — Path and version of an application
os(resource: "app", action: "frontmost") — The application in front)~";

// One key, "desktop", covers nine sections with resources of their own, so names such as "window"
// or "capture" find no guide. Two ways of addressing an element must not be mixed: input takes a
// number from an annotated screenshot, such as 12, while ui takes an app and an element name. The
// numbers come from the see action and hold until the next see, so the order is see, then the
// input calls, then see again to check. A see in the middle of a chain would leave the later calls
// with outdated numbers.
const std::string_view desktop = R"~(### os — Desktop Automation (resource: window/input/clipboard/...)
USE THIS when: user wants to interact with the GUI — click, type, screenshot, manage windows, use menus, or control desktop apps visually.

**input:**
os(resource: "input", action: "click", x: 640, y: 400) — Click at screen coordinates
os(resource: "input", action: "click", element: 12) — Click an element id from a screenshot
os(resource: "input", action: "double_click", element: 12) — Double-click
os(resource: "input", action: "right_click", x: 640, y: 400) — Right-click
os(resource: "input", action: "type", text: "Hello") — Type text
os(resource: "input", action: "hotkey", keys: ["cmd", "s"]) — Press a key combination
os(resource: "input", action: "scroll", dy: 5) — Scroll (positive dy scrolls down, dx scrolls horizontally)
os(resource: "input", action: "move", x: 100, y: 200) — Move the pointer
os(resource: "input", action: "drag", from: [100, 200], to: [400, 200]) — Drag
os(resource: "input", action: "paste", text: "copied text") — Paste text

**ui:**
os(resource: "ui", action: "tree", app: "Notes") — The accessibility tree of an app
os(resource: "ui", action: "find", app: "Notes", query: "New Note") — Find elements
os(resource: "ui", action: "click", app: "Notes", element: "New Note") — Click an element by name
os(resource: "ui", action: "get_value", app: "Notes", element: "Title") — Read a field
os(resource: "ui", action: "set_value", app: "Notes", element: "Title", value: "Plan") — Fill a field
os(resource: "ui", action: "list_apps") — Apps that expose an accessibility tree

**window:**
os(resource: "window", action: "list") — Open windows
os(resource: "window", action: "focus", app: "Safari") — Focus a window
os(resource: "window", action: "move", app: "Safari", x: 0, y: 0) — Move a window
os(resource: "window", action: "resize", app: "Safari", width: 1200, height: 800) — Resize a window
os(resource: "window", action: "minimize", app: "Safari") — Minimize
os(resource: "window", action: "maximize", app: "Safari") — Maximize
os(resource: "window", action: "close", app: "Safari") — Close

**shortcut:**
os(resource: "shortcut", action: "list") — Available shortcuts
os(resource: "shortcut", action: "run", name: "Start Focus") — Run a shortcut

**menu:**
os(resource: "menu", action: "list", app: "Notes") — Top-level menus of an app
os(resource: "menu", action: "menus", app: "Notes", menu: "File") — Items of a menu
os(resource: "menu", action: "click", app: "Notes", path: ["File", "Export as PDF…"]) — Click a menu item
os(resource: "menu", action: "status") — Menu bar status items
os(resource: "menu", action: "click_status", name: "Wi-Fi") — Click a status item

**dialog:**
os(resource: "dialog", action: "detect") — Is a dialog open?
os(resource: "dialog", action: "list") — Buttons and fields of the dialog
os(resource: "dialog", action: "click", button: "Save") — Press a dialog button
os(resource: "dialog", action: "fill", field: "Name", value: "report.pdf") — Fill a dialog field
os(resource: "dialog", action: "dismiss") — Close the dialog

**space:**
os(resource: "space", action: "list") — Desktops (spaces)
os(resource: "space", action: "switch", index: 2) — Switch to a desktop
os(resource: "space", action: "move_window", app: "Safari", index: 2) — Move a window to a desktop

**capture:**
os(resource: "capture", action: "capture") — Screenshot of the screen
os(resource: "capture", action: "capture", quality: "low") — Smaller screenshot (quality low, medium or high)
os(resource: "capture", action: "see") — Screenshot annotated with element ids for input actions

**tts:**
os(resource: "tts", action: "speak", text: "Done") — Speak a text aloud

Speed — chain actions from one snapshot:
After capture(action: see) you can chain several input actions in one response; they share the element ids, which stay valid until the next see. Only see again to verify a result or after the interface changed.)~";

}  // namespace orvo::agent::prompt::guides
