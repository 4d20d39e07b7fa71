// The provider types the add form offers. Only some of them use a base URL;
// the form shows that field for them alone, so no address is silently ignored.

import type { Bodies } from './api';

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
	const body: Bodies['create_provider'] = { provider: v.provider, name: v.name.trim() };
	if (type?.apiKey !== false && v.apiKey) body.apiKey = v.apiKey;
	if (type?.baseUrl && v.baseUrl.trim()) body.baseUrl = v.baseUrl.trim();
	if (v.model.trim()) body.model = v.model.trim();
	return body;
}

/** The form's values of a stored profile; its key is never sent back, so it starts empty. */
export interface ProviderFormValues {
	provider: string;
	name: string;
	apiKey: string;
	baseUrl: string;
	model: string;
}

/**
 * The body of PUT /providers/{id}: the filled members that differ from the
 * stored profile. An empty field (the key above all, which is never shown)
 * keeps the stored value.
 */
export function changedProviderBody(
	stored: { name?: string; model?: string | null; baseUrl?: string | null },
	v: ProviderFormValues
): Bodies['update_provider'] {
	const type = providerType(v.provider);
	const body: Bodies['update_provider'] = {};
	if (v.name.trim() && v.name.trim() !== (stored.name ?? '')) body.name = v.name.trim();
	if (type?.apiKey !== false && v.apiKey) body.apiKey = v.apiKey;
	if (type?.baseUrl && v.baseUrl.trim() && v.baseUrl.trim() !== (stored.baseUrl ?? '')) body.baseUrl = v.baseUrl.trim();
	if (v.model.trim() && v.model.trim() !== (stored.model ?? '')) body.model = v.model.trim();
	return body;
}

/** The name a new profile gets when the form's name is left empty: its type's label. */
export function defaultProviderName(providerId: string): string {
	return providerType(providerId)?.label.split(' ')[0] ?? providerId;
}

/**
 * The model ids an OpenAI-compatible service lists at GET {base}/models
 * (local services answer this from the browser); empty when it cannot be
 * reached, refuses, or answers anything else.
 */
export async function servedModels(baseUrl: string, apiKey: string, fetcher: typeof fetch = fetch): Promise<string[]> {
	let url: URL;
	try {
		url = new URL(baseUrl.trim().replace(/\/+$/, '') + '/models');
	} catch {
		return [];
	}
	if (url.protocol !== 'http:' && url.protocol !== 'https:') return [];
	try {
		const r = await fetcher(url.href, { headers: apiKey ? { authorization: `Bearer ${apiKey}` } : {} });
		if (!r.ok) return [];
		const body = (await r.json()) as { data?: unknown };
		if (!Array.isArray(body?.data)) return [];
		return body.data.flatMap((m) => (m && typeof m === 'object' && typeof (m as { id?: unknown }).id === 'string' ? [(m as { id: string }).id] : []));
	} catch {
		return [];
	}
}
