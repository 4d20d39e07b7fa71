// Rules of the onboarding's permission step.

/** Capabilities that start on when the user has not chosen yet; the others start off. */
const ON_BY_DEFAULT = new Set(['chat', 'file', 'web']);

export function initialPermissions(capabilities: { key?: string }[], saved: { tool?: string; allowed?: boolean }[]): Record<string, boolean> {
	const stored = new Map(saved.filter((p) => typeof p.tool === 'string').map((p) => [String(p.tool), !!p.allowed]));
	const out: Record<string, boolean> = {};
	for (const c of capabilities) {
		if (!c.key) continue;
		out[c.key] = stored.get(c.key) ?? ON_BY_DEFAULT.has(c.key);
	}
	return out;
}

/** Full access may be switched on only after the risks are accepted and "ENABLE" is typed. */
export function fullAccessAllowed(risksAccepted: boolean, typed: string): boolean {
	return risksAccepted && typed.trim() === 'ENABLE';
}

/** A model service found on this computer, offered as one click in the onboarding. */
export interface LocalOffer {
	/** The profile type it is saved as. */
	provider: 'ollama' | 'deepseek';
	baseUrl: string;
	model: string;
}

/** Where the program's Ollama discovery looks; an Ollama profile is saved with this address. */
export const OLLAMA_BASE_URL = 'http://localhost:11434';

/**
 * What the onboarding offers from the program's two discoveries: a running
 * Ollama (its first model), then each OpenAI-compatible service that lists
 * models (its first one). Ollama's own OpenAI-compatible address is left out
 * when Ollama itself was found, so one service is offered once.
 */
export function localOffers(
	ollama: { available?: boolean; models?: string[] } | null,
	services: { services?: { baseUrl?: string; models?: string[] }[] } | null
): LocalOffer[] {
	const offers: LocalOffer[] = [];
	const ollamaModel = ollama?.available ? ollama.models?.find((m) => typeof m === 'string' && m !== '') : undefined;
	if (ollamaModel) offers.push({ provider: 'ollama', baseUrl: OLLAMA_BASE_URL, model: ollamaModel });
	for (const s of services?.services ?? []) {
		const model = s.models?.find((m) => typeof m === 'string' && m !== '');
		if (!s.baseUrl || !model) continue;
		if (ollamaModel && new URL(s.baseUrl).port === '11434') continue;
		offers.push({ provider: 'deepseek', baseUrl: s.baseUrl, model });
	}
	return offers;
}
