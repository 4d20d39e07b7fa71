// The model catalog shipped with the program.
#include "config/models.h"

namespace orvo::config {
namespace {

// The command that installs the Claude command-line agent where the program
// runs: Homebrew's package on macOS, the npm package elsewhere (Linux has no
// Homebrew by default).
#if defined(__APPLE__)
#define ORVO_CLAUDE_CODE_INSTALL_HINT "brew install claude-code"
#else
#define ORVO_CLAUDE_CODE_INSTALL_HINT "npm i -g @anthropic-ai/claude-code"
#endif

constexpr std::string_view kBuiltinModelsYaml = R"yaml(# Orvo model catalog.
#
# The file models.yaml in the data directory takes the place of this catalog
# once the model settings are changed. Models are named by reference: the
# provider id, a slash, and the model id at that provider.
version: "1.0"

# The model tried first, and the general fallback chain.
defaults:
  primary: ravik/orvo-1
  fallbacks:
    - anthropic/claude-sonnet-4-6
    - anthropic/claude-haiku-4-5-20251001

# One model per kind of turn, each with its own fallbacks.
task_routing:
  vision: ravik/orvo-1
  audio: ravik/orvo-1
  reasoning: ravik/orvo-1
  code: ravik/orvo-1
  general: ravik/orvo-1
  fallbacks:
    vision:
      - anthropic/claude-sonnet-4-6
      - openai/gpt-5.4
    reasoning:
      - anthropic/claude-opus-4-6
      - openai/gpt-5.4
    code:
      - anthropic/claude-sonnet-4-6
      - openai/gpt-5.4
    general:
      - anthropic/claude-haiku-4-5-20251001
      - openai/gpt-5.4-nano

# The models each provider offers. Ollama models are discovered at run time
# from the local server and are not listed here.
providers:
  anthropic:
    - id: claude-opus-4-6
      displayName: Claude Opus 4.6
      contextWindow: 1000000
      capabilities: [vision, tools, streaming, code, reasoning, thinking]
      pricing:
        input: 5.0
        output: 25.0
        cachedInput: 0.50
      active: false
    - id: claude-sonnet-4-6
      displayName: Claude Sonnet 4.6
      contextWindow: 1000000
      capabilities: [vision, tools, streaming, code, thinking]
      pricing:
        input: 3.0
        output: 15.0
        cachedInput: 0.30
      active: false
    - id: claude-haiku-4-5-20251001
      displayName: Claude Haiku 4.5
      contextWindow: 200000
      capabilities: [vision, tools, streaming, code]
      pricing:
        input: 1.0
        output: 5.0
        cachedInput: 0.10
      active: false

  openai:
    - id: gpt-5.4
      displayName: GPT-5.4
      contextWindow: 400000
      capabilities: [vision, tools, streaming, code, reasoning]
      active: false
    - id: gpt-5.4-mini
      displayName: GPT-5.4 Mini
      contextWindow: 400000
      capabilities: [vision, tools, streaming, code, reasoning]
      active: false
    - id: gpt-5.4-nano
      displayName: GPT-5.4 Nano
      contextWindow: 128000
      capabilities: [vision, tools, streaming, code]
      active: false
    - id: codex-mini-latest
      displayName: Codex
      contextWindow: 256000
      capabilities: [tools, streaming, code, reasoning]
      active: false

  google:
    - id: gemini-3.1-pro-preview
      displayName: Gemini 3.1 Pro
      contextWindow: 1000000
      capabilities: [vision, tools, streaming, code, reasoning, thinking]
      pricing:
        input: 1.25
        output: 5.00
      active: false
    - id: gemini-3-flash-preview
      displayName: Gemini 3 Flash
      contextWindow: 1000000
      capabilities: [vision, tools, streaming, code]
      pricing:
        input: 0.10
        output: 0.40
      active: false
    - id: gemini-2.5-flash
      displayName: Gemini 2.5 Flash
      contextWindow: 1000000
      capabilities: [vision, tools, streaming, code]
      pricing:
        input: 0.15
        output: 0.60
      active: false

  deepseek:
    - id: deepseek-chat
      displayName: DeepSeek Chat
      contextWindow: 128000
      capabilities: [tools, streaming, code]
      active: false
    - id: deepseek-reasoner
      displayName: DeepSeek Reasoner
      contextWindow: 128000
      capabilities: [reasoning, code]
      active: false

  # The maker's model gateway.
  ravik:
    - id: orvo-1
      displayName: Orvo 1
      contextWindow: 200000
      capabilities: [vision, tools, streaming, code, reasoning]
      active: true
    - id: orvo-embed-small
      displayName: Orvo Embeddings (Small)
      contextWindow: 8191
      capabilities: [embeddings]
      active: true
    - id: orvo-embed-large
      displayName: Orvo Embeddings (Large)
      contextWindow: 8191
      capabilities: [embeddings]
      active: true

# Command-line coding agents driven as providers when they are installed.
cli_providers:
  - id: claude-code
    displayName: Claude Agent
    command: claude
    installHint: )yaml" ORVO_CLAUDE_CODE_INSTALL_HINT R"yaml(
    models: [opus, sonnet, haiku]
    defaultModel: opus
    active: false
  - id: codex-cli
    displayName: OpenAI Codex CLI
    command: codex
    installHint: npm i -g @openai/codex
    models: [gpt-5.4, gpt-5.4-mini, codex-mini-latest]
    defaultModel: gpt-5.4
    active: false
  - id: gemini-cli
    displayName: Gemini CLI
    command: gemini
    installHint: npm i -g @google/gemini-cli
    models: [gemini-3-flash-preview, gemini-3.1-pro-preview]
    defaultModel: gemini-3.1-pro-preview
    active: false

# Provider keys are kept in the database, not here; these references are
# never expanded.
credentials:
  anthropic:
    api_key: "${ANTHROPIC_API_KEY}"
  openai:
    api_key: "${OPENAI_API_KEY}"
  google:
    api_key: "${GOOGLE_API_KEY}"
  deepseek:
    api_key: "${DEEPSEEK_API_KEY}"
)yaml";

}  // namespace

std::string_view builtin_models_yaml() { return kBuiltinModelsYaml; }

ModelsConfig builtin_models_config() {
    // The embedded text never changes: parsed once, a copy for each caller.
    static const ModelsConfig parsed = [] {
        if (auto cat = parse_models_yaml(kBuiltinModelsYaml)) return std::move(*cat);
        ModelsConfig last_resort;
        last_resort.version = "1.0";
        return last_resort;
    }();
    return parsed;
}

}  // namespace orvo::config
