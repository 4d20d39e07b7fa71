// The provider types the add form offers. Only some of them use a base URL;
// the form shows that field for them alone, so no address is silently ignored.

export interface ProviderType {
	id: string;
	label: string;
	baseUrl: boolean;
	apiKey: boolean;
}

export const PROVIDER_TYPES: ProviderType[] = [
	{ id: 'openai', label: 'OpenAI', baseUrl: false, apiKey: true },
	{ id: 'anthropic', label: 'Anthropic', baseUrl: false, apiKey: true },
	{ id: 'google', label: 'Google Gemini', baseUrl: false, apiKey: true },
	{ id: 'deepseek', label: 'DeepSeek or any OpenAI-compatible service', baseUrl: true, apiKey: true },
	{ id: 'ollama', label: 'Ollama (local)', baseUrl: true, apiKey: false }
];

export function providerType(id: string): ProviderType | undefined {
	return PROVIDER_TYPES.find((t) => t.id === id);
}

/** The body of POST /providers for the form's values: members the type does not use are left out. */
export function newProviderBody(v: { provider: string; name: string; apiKey: string; baseUrl: string; model: string }) {
	const type = providerType(v.provider);
	const body: Record<string, string> = { provider: v.provider, name: v.name.trim() };
	if (type?.apiKey !== false && v.apiKey) body.apiKey = v.apiKey;
	if (type?.baseUrl && v.baseUrl.trim()) body.baseUrl = v.baseUrl.trim();
	if (v.model.trim()) body.model = v.model.trim();
	return body;
}
