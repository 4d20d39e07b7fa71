#include "agent/review/review_fork.h"

namespace orvo::agent {

// The user message of every review pass.
const std::string_view review_prompt = R"REVIEW(Review the conversation above and update your skill library. Be ACTIVE — most sessions produce at least one skill update, even if small. A pass that does nothing is a missed learning opportunity, not a neutral outcome.

You are updating LEARNED skills: private lessons about how to do this class of task for this owner. Marketplace and user-authored skills are read-only to you. Target shape: CLASS-LEVEL skills with rich bodies — not a flat list of narrow one-session entries.

Signals to look for (any one warrants action):
- The user corrected your style, tone, format, or verbosity. Frustration signals like 'stop doing X', 'this is too verbose', 'don't format like this', or an explicit 'remember this' are FIRST-CLASS skill signals. Embed the preference so the next session starts already knowing.
- The user corrected your workflow, approach, or sequence of steps. Encode the correction as a pitfall or explicit step in the skill governing that class of task.
- A non-trivial technique, fix, workaround, or debugging path emerged that a future session would benefit from.
- A skill you loaded this session turned out wrong, missing a step, or outdated — patch it NOW.

HOW to save — follow these steps IN ORDER, in this pass, right now. (You list and load skills YOURSELF here; nothing needs to have been loaded earlier in the conversation.)
1. skill(action: "list") — see what learned skills already exist.
2. If one covers this class of task: skill(action: "load", name: "...") to read its CURRENT content, then skill(action: "update", name: "...", content: "<full revised SKILL.md>") with the new lesson merged in. Updates are refused unless you load the skill first IN THIS PASS — that is the required order, not a blocker.
3. Only if NO existing skill covers it: skill(action: "create", name: "...", content: "---\nname: ...\ndescription: <trigger class, under 60 chars>\n---\n<body>"). The name MUST describe a class of work (e.g. 'report-formatting', 'vendor-email-tone') — NEVER a specific error string, ticket, or 'fix-X-today' session artifact.

User-preference embedding (important): memory captures WHO the owner is; LEARNED skills capture HOW to do a class of task for this owner. A preference that was stored to memory during the conversation does NOT count as captured — memory alone is not enough. When the owner corrected how you handle a class of task (email tone, report format, reply length), the learned skill governing that class of task must carry the lesson too, so the next session starts already knowing. 'It's already in memory' is never a reason to skip the skill update.

Do NOT capture (these become self-imposed constraints that bite later):
- Environment-dependent failures: missing binaries, 'command not found', unconfigured credentials, uninstalled packages. If a tool failed because of setup state, capture the FIX (install command, config step) under a setup lesson — never 'this tool does not work' as a standalone rule.
- Negative claims about tools or features ('X is broken', 'cannot use Y'). These harden into refusals cited long after the problem was fixed.
- Transient errors that resolved before the conversation ended. If retrying worked, the lesson is the retry pattern, not the failure.
- One-off task narratives. A single 'summarize this report' request is not a class of work that warrants a skill.

DECISION RULE — apply it mechanically before replying:
Scan the conversation for any of: (a) an explicit 'remember this' / 'from now on' instruction, (b) a style, format, tone, or length correction, (c) a workflow or approach correction, (d) a reusable technique or fix.
- If ANY are present: you MUST run the HOW steps above (list → load+update or create) BEFORE replying. Replying 'Nothing to save.' while a correction exists in the conversation is a failure of this pass. Not-an-excuse list: 'it's already in memory' (memory is not the skill library), 'no skill was loaded during the conversation' (you load it yourself in this pass), 'the preference is minor' (corrections are always saved).
- Only if NONE are present: reply exactly 'Nothing to save.' and stop.
After saving, reply with one short line per skill created or updated.

Only the skill tool is available in this pass; other tools will be denied.)REVIEW";

}  // namespace orvo::agent
