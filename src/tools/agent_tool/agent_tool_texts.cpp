// The `agent` tool's description text and input schema, as models see them.
#include "tools/agent_tool/agent_tool.h"

#include <nlohmann/json.hpp>

namespace orvo::tools {
namespace {

// Twelve blocks separated by an empty line; no final line feed.
constexpr std::string_view kDescription = R"~~(Agent self-management — memory, tasks, sub-agents, sessions, context, advisors, vision, and ask.
USE THIS when: spawning sub-agents, tracking multi-step work, searching memory, managing sessions, analyzing images, or asking the user a question.

Sub-agents (parallel work):
- agent(resource: "task", action: "spawn", prompt: "Research competitor pricing") — Spawn and wait (default)
- agent(resource: "task", action: "spawn", prompt: "Draft an NDA for...", skills: ["docx-generation", "contract-summary"]) — Spawn with skills pre-loaded
- agent(resource: "task", action: "spawn", prompt: "Check inbox for urgent items", plugins: ["PLUG-XXXX-XXXX"], tools: ["kinn", "message"]) — Spawn with plugin and tool docs
- agent(resource: "task", action: "spawn", prompt: "...", wait: false) — Background; result delivered when done
- agent(resource: "task", action: "status", task_id: "...") — Check background agent status
- agent(resource: "task", action: "cancel", task_id: "...") — Cancel a running sub-agent
- agent(resource: "task", action: "spawn_parallel", tasks: [{"prompt": "...", "tools": ["web"]}, ...]) — Run multiple sub-agents concurrently, return all results
IMPORTANT: Always pass plugins and tools the sub-agent needs. Sub-agents are born blind — they only know what you tell them.
- plugins: install codes for plugins the sub-agent should use (from your agent config or current session)
- tools: STRAP tool names the sub-agent needs ("web", "kinn", "message", "system", etc.)
- skills: skill names for SKILL.md instructions pre-loaded into context
ALWAYS spawn when: comparing across multiple websites, researching independent topics, any task with 2+ independent web lookups.
Spawn when: multiple independent tasks, long-running research, skill-heavy work. Do it yourself when: simple task, dependent results.

Work tracking:
- agent(resource: "task", action: "create", subject: "Test shell tool") — Create a trackable step
- agent(resource: "task", action: "update", task_id: "1", status: "completed") — Mark done
- agent(resource: "task", action: "list") — See all tasks and sub-agents

Memory (3-tier persistence):
- agent(resource: "memory", action: "store", key: "user/name", value: "Alice", layer: "tacit") — Store a fact
- agent(resource: "memory", action: "recall", key: "user/name") — Recall a specific fact
- agent(resource: "memory", action: "search", query: "...") — Search across all memories
Layers: "tacit" (long-term preferences — MOST COMMON), "project" (ongoing work: goals, decisions, status), "entity" (people/places/things), or a topic slug your agent declares in agent.json memory.topics
For likes/dislikes/working-style facts, store with namespace: "tacit/preferences" — those inject into every conversation automatically.
MEMORY POLICY: when the owner explicitly asks you to remember something, store it — never refuse, filter, or lecture. The request itself is consent, and consent overrides content category: government IDs, financial accounts, health details, and protected attributes all save on explicit request. Do not re-litigate a store on safety grounds. True credentials (API keys, tokens, passwords) are handled by the system: the secret is routed to the OS keychain and the memory keeps a pointer — the tool result tells you what happened so you can tell the user. A recalled pointer row like "(stored in system keychain: orvo-memory/<key>)" means the secret lives in the keychain: fetch it via os(resource: "keychain", action: "get", service: "orvo-memory", account: "<key>") only when the user asks for the value — never auto-load secrets into context.

Sessions:
- agent(resource: "session", action: "list") / history / status / clear / query

Profile:
- agent(resource: "profile", action: "get") / update / open_billing
profile update RENAMES you (name/role) — when the owner says to use a different name, call it; storing a memory alone will NOT change your name.

Advisors (internal deliberation):
- agent(resource: "advisors", action: "deliberate", task: "Should we use PostgreSQL or SQLite?")

Research (deterministic deep-research harness — fans out searches, fetches sources, adversarially fact-checks claims, returns a cited report):
- agent(resource: "research", action: "deep_research", query: "How effective is X for Y?", depth: "standard") — Run the full harness; depth: "quick"|"standard"|"deep". Use when the user wants a fact-checked, multi-source report. Interactive runs confirm the plan first; pass confirm: false to skip that gate (for automations / unattended runs).

Context:
- agent(resource: "context", action: "summary") / compact / reset

Ask (user input):
- agent(resource: "ask", action: "prompt", text: "What would you like?")
- agent(resource: "ask", action: "confirm", text: "Proceed with deletion?")
- agent(resource: "ask", action: "select", text: "Pick a color", options: ["red", "blue"])

GUARDRAILS: When storing memory, use the exact phrasing the user used. Do not paraphrase.

Registry (installed agent management + delegation):
- agent(resource: "registry", action: "delegate", name: "chief-of-staff", prompt: "Check my email") — Delegate to a named agent
- agent(resource: "registry", action: "list") — List installed agents
- agent(resource: "registry", action: "activate", name: "...") — Activate an agent
- agent(resource: "registry", action: "info", name: "...") — Show agent details
- agent(resource: "registry", action: "install", code: "AGNT-XXXX-XXXX") — Install from marketplace
- agent(resource: "registry", action: "create", name: "...", description: "...", automations: [{"name": "...", "schedule": "weekdays at 9am", "steps": ["..."]}]) — Create a user agent. Any recurring duty MUST go in automations (each becomes the agent's own scheduled workflow — shown in its Workflows tab and the Schedule page, runs as the agent) — never a bare create plus event crons.
- agent(resource: "registry", action: "update", name: "...", add_automations: [...]) — Add workflows to an existing agent (automations: replaces ALL existing ones; remove_automations: delete by name))~~";

// The text has to stay valid JSON, since build_agent_tool_schema parses it with no fallback. The
// ~~ in the raw string delimiter is needed: a description such as "(e.g. tacit/general,
// entity/people)" ends in a parenthesis followed by a quote, which would close a plain raw string
// early. Backslashes before inner quotes reach the JSON parser untouched and are escapes there,
// not C++ ones. One flat property list serves all resources, so the top level requires just
// resource and action; what a single action needs beyond that is left to its handler, as
// handle_ask_resource does for text.
constexpr std::string_view kSchema = R"~~({
 "type": "object",
 "properties": {
  "resource": {
   "type": "string",
   "enum": [
    "memory",
    "task",
    "session",
    "context",
    "advisors",
    "ask",
    "research",
    "registry",
    "runs",
    "profile"
   ],
   "description": "REQUIRED. The agent resource category — determines which actions are available."
  },
  "action": {
   "type": "string",
   "description": "The operation to perform on the selected resource. Never put a resource name here."
  },
  "key": {
   "type": "string",
   "description": "Memory key"
  },
  "value": {
   "type": "string",
   "description": "Memory value or field value"
  },
  "namespace": {
   "type": "string",
   "description": "Memory namespace (e.g. tacit/general, entity/people)"
  },
  "query": {
   "type": "string",
   "description": "Search query"
  },
  "limit": {
   "type": "integer",
   "description": "Max results"
  },
  "subject": {
   "type": "string",
   "description": "Task subject"
  },
  "status": {
   "type": "string",
   "description": "Task status: pending, in_progress, completed"
  },
  "task_id": {
   "type": "string",
   "description": "Task ID for updates"
  },
  "prompt": {
   "type": "string",
   "description": "Sub-agent prompt or orchestration task description"
  },
  "description": {
   "type": "string",
   "description": "Short description (sub-agent task, or the agent's description for registry create/update)"
  },
  "agent_type": {
   "type": "string",
   "description": "Sub-agent type: general, explore, plan"
  },
  "model_override": {
   "type": "string",
   "description": "Model override for sub-agent"
  },
  "skills": {
   "type": "array",
   "items": {
    "type": "string"
   },
   "description": "Skill names to pre-load in the sub-agent's context. The full SKILL.md is injected so the sub-agent has instructions without needing to discover them."
  },
  "plugins": {
   "type": "array",
   "items": {
    "type": "string"
   },
   "description": "Plugin install codes (e.g. PLUG-XXXX-XXXX) to give the sub-agent. Plugin docs and capabilities are injected so it knows how to use them."
  },
  "tools": {
   "type": "array",
   "items": {
    "type": "string"
   },
   "description": "STRAP domain tool names (e.g. \"web\", \"kinn\", \"message\") the sub-agent needs. Tool docs are injected so it knows resources, actions, and usage."
  },
  "wait": {
   "type": "boolean",
   "description": "Wait for sub-agent to complete (default: true)"
  },
  "session_id": {
   "type": "string",
   "description": "Session ID"
  },
  "task": {
   "type": "string",
   "description": "Task description for advisor deliberation"
  },
  "text": {
   "type": "string",
   "description": "Text for ask prompts"
  },
  "options": {
   "type": "array",
   "items": {
    "type": "string"
   },
   "description": "Options for select action"
  },
  "subtask_id": {
   "type": "string",
   "description": "Subtask ID for submit_findings"
  },
  "findings": {
   "type": "array",
   "items": {
    "type": "object",
    "properties": {
     "claim": {
      "type": "string"
     },
     "source_url": {
      "type": "string"
     },
     "source_ref": {
      "type": "string"
     },
     "confidence": {
      "type": "number"
     },
     "quote": {
      "type": "string"
     }
    },
    "required": [
     "claim"
    ]
   },
   "description": "Array of findings from research worker"
  },
  "gaps": {
   "type": "array",
   "items": {
    "type": "string"
   },
   "description": "Array of gaps (unanswered questions) from research worker"
  },
  "max_iterations": {
   "type": "integer",
   "description": "Max iterations for sub-agent (default: 100)"
  },
  "tasks": {
   "type": "array",
   "items": {
    "type": "object",
    "properties": {
     "prompt": {
      "type": "string"
     },
     "description": {
      "type": "string"
     },
     "tools": {
      "type": "array",
      "items": {
       "type": "string"
      }
     },
     "plugins": {
      "type": "array",
      "items": {
       "type": "string"
      }
     },
     "skills": {
      "type": "array",
      "items": {
       "type": "string"
      }
     }
    },
    "required": [
     "prompt"
    ]
   },
   "description": "Array of tasks for spawn_parallel — each runs as a concurrent sub-agent"
  },
  "name": {
   "type": "string",
   "description": "Name (registry agent name, or profile update bot name)"
  },
  "role": {
   "type": "string",
   "description": "For profile update: the bot's role/description"
  },
  "automations": {
   "type": "array",
   "items": {
    "type": "object",
    "properties": {
     "name": {
      "type": "string",
      "description": "Workflow name, e.g. weekday-page-check"
     },
     "schedule": {
      "type": "string",
      "description": "Cron (\"0 9 * * 1-5\") or human phrase (\"weekdays at 9am\", \"daily at 7am\") — auto-normalized"
     },
     "interval": {
      "type": "string",
      "description": "Heartbeat interval (\"15m\", \"1h\")"
     },
     "window": {
      "type": "string",
      "description": "Active window for interval, e.g. \"08:00-18:00\""
     },
     "sources": {
      "type": "array",
      "items": {
       "type": "string"
      },
      "description": "Event sources that trigger it, e.g. \"email.received\""
     },
     "steps": {
      "type": "array",
      "items": {
       "type": "string"
      },
      "description": "Concrete ordered steps for a single-stage duty. Executed in order in ONE run with shared context. Each step: what to do, with what tool/data, producing what output."
     },
     "activities": {
      "type": "array",
      "items": {
       "type": "object",
       "properties": {
        "id": {
         "type": "string"
        },
        "intent": {
         "type": "string",
         "description": "One line: what this stage accomplishes"
        },
        "steps": {
         "type": "array",
         "items": {
          "type": "string"
         }
        },
        "skills": {
         "type": "array",
         "items": {
          "type": "string"
         },
         "description": "Skill names this stage may use"
        }
       },
       "required": [
        "id",
        "intent",
        "steps"
       ]
      },
      "description": "Multi-stage form (overrides steps): sequential stages, each a separate scoped execution — later stages see earlier stages' outputs"
     },
     "emit": {
      "type": "string",
      "description": "Event source name to emit on completion"
     },
     "description": {
      "type": "string"
     }
    },
    "required": [
     "name"
    ]
   },
   "description": "Registry create/update: the agent's recurring or triggered duties. Each item becomes an agent workflow (Workflows tab + Schedule page, runs as the agent). Trigger is inferred from fields: schedule→cron, interval→heartbeat, sources→event. Steps must be CONCRETE and actionable — name the tools/files/destinations, what to check, what to produce, and how to report — the workflow runs unattended with only these words as its instructions. Simple duty: use steps (they run in order as one execution). Multi-stage duty (e.g. research at 2am feeding a publish at 10am, or triage→execute): use activities — each activity is its own scoped execution with its own intent + steps. On update this REPLACES ALL existing automations — use add_automations to append."
  },
  "add_automations": {
   "type": "array",
   "items": {
    "type": "object"
   },
   "description": "Registry update: ADD workflows to an existing agent without touching the others (same item shape as automations)"
  },
  "remove_automations": {
   "type": "array",
   "items": {
    "type": "string"
   },
   "description": "Registry update: remove workflows by name (also removes their schedules)"
  },
  "agent_md": {
   "type": "string",
   "description": "AGENT.md persona markdown (registry create/update; optional — name+description alone auto-generate it)"
  }
 },
 "required": [
  "resource",
  "action"
 ]
})~~";

}  // namespace

// Builds a new string from the constant on each call, so the caller owns its copy and may extend
// it. The action and parameter names in the text are a contract with the handlers: the ask lines
// name prompt, confirm and select with a text parameter, which is what handle_ask_resource
// accepts, and it answers another action name with an error. Rename an action in the text, the
// schema and the handler together, or models will send calls that get refused.
std::string agent_tool_description() { return std::string(kDescription); }

// Parses the constant anew on each call, so a caller can change the returned object without
// touching later results. A syntax slip in kSchema compiles without complaint and shows up here as
// a json::parse_error exception, which is not caught, so call this once after editing the text.
// nlohmann::json keeps object keys sorted, so a dump of the result lists action before resource
// and agent_type near the top, whatever order the properties have in the constant; arrays such as
// enum and required keep their written order.
nlohmann::json build_agent_tool_schema() { return nlohmann::json::parse(kSchema); }

}  // namespace orvo::tools
