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

/** Whether an address names this computer (a service here usually takes no key). */
export function isLoopbackAddress(address: string): boolean {
	let host: string;
	try {
		host = new URL(address.trim()).hostname.toLowerCase();
	} catch {
		return false;
	}
	return host === 'localhost' || host === '[::1]' || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

/**
 * The body of POST /providers for the form's values: members the type does
 * not use are left out. A service on this computer given without a key is
 * stored as one that needs none (auth type "local"), so its test and its runs
 * do not ask for a key it never checks.
 */
export function newProviderBody(v: { provider: string; name: string; apiKey: string; baseUrl: string; model: string }) {
	const type = providerType(v.provider);
	const body: Bodies['create_provider'] = { provider: v.provider, name: v.name.trim() };
	if (type?.apiKey !== false && v.apiKey) body.apiKey = v.apiKey;
	if (type?.baseUrl && v.baseUrl.trim()) body.baseUrl = v.baseUrl.trim();
	if (type?.apiKey && type.baseUrl && !v.apiKey && isLoopbackAddress(v.baseUrl)) body.authType = 'local';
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

/** What the program read of a service's model list: the ids, or why there are none. */
export interface ServedModels {
	ids: string[];
	reason: string;
}

/** The service the form's model list is read from: the form's type, address and key, or a stored profile's where the form leaves them empty. */
export function modelListAsk(v: ProviderFormValues, profileId?: string): Bodies['list_served_models'] {
	const type = providerType(v.provider);
	const ask: Bodies['list_served_models'] = profileId ? { profileId } : { provider: v.provider };
	if (type?.baseUrl && v.baseUrl.trim()) ask.baseUrl = v.baseUrl.trim();
	if (type?.apiKey !== false && v.apiKey) ask.apiKey = v.apiKey;
	return ask;
}

/** Whether the form says enough for the service to be asked: an address where the type takes one, a key where it needs one (a stored profile has its own). */
export function canAskForModels(v: ProviderFormValues, profileId?: string): boolean {
	const type = providerType(v.provider);
	if (!type) return false;
	if (profileId) return true;
	if (type.baseUrl) return !!v.baseUrl.trim();
	return !type.apiKey || !!v.apiKey;
}

/**
 * The models the program read from the service (the browser cannot read
 * most local services itself: they send no CORS headers); a failed call
 * gives its message as the reason.
 */
export async function servedModels(
	ask: Bodies['list_served_models'],
	post: (body: Bodies['list_served_models']) => Promise<{ models?: string[]; reason?: string }>
): Promise<ServedModels> {
	try {
		const r = await post(ask);
		const ids = Array.isArray(r?.models) ? r.models.filter((m): m is string => typeof m === 'string' && m !== '') : [];
		return { ids, reason: ids.length ? '' : r?.reason || 'the service lists no models' };
	} catch (e) {
		return { ids: [], reason: (e as Error).message || 'the model list could not be read' };
	}
}

/** Why the form may not be sent as it is: a service of its own (a base URL) needs a model named, since the type's default model is not one it serves. */
export function missingModel(v: ProviderFormValues, served: ServedModels | null): string {
	if (v.model.trim() || !providerType(v.provider)?.baseUrl) return '';
	const why = served?.reason ? ` (the model list could not be read: ${served.reason})` : '';
	return `Choose or type the model this service should use${why}.`;
}
