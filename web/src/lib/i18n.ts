// A small locale machinery: one bundle per locale with the same keys, loaded when
// chosen; a key missing from a bundle falls back to English.

import { en, type MessageKey } from './locales/en';

export const LOCALES = [
	'en', 'de', 'es', 'pt-BR', 'zh-CN', 'zh-TW', 'ja', 'ko', 'fr', 'hi', 'it', 'pl', 'tr',
	'vi', 'ar', 'uk', 'ru', 'nl', 'id', 'th', 'ms', 'he', 'sv', 'pt', 'bn'
] as const;
export const FALLBACK_LOCALE = 'en';

/** The stored locale, else the browser's language when listed, else by its primary subtag. */
export function pickLocale(stored: string | null, browserLang: string | null | undefined): string {
	if (stored) return stored;
	const lang = browserLang ?? '';
	if ((LOCALES as readonly string[]).includes(lang)) return lang;
	const primary = lang.split('-')[0];
	if (primary) {
		const hit = LOCALES.find((l) => l === primary || l.startsWith(primary + '-'));
		if (hit) return hit;
	}
	return FALLBACK_LOCALE;
}

type Bundle = Partial<Record<MessageKey, string>>;

// Only the English bundle ships so far; the others fall back to it key by key.
const loaders: Record<string, () => Promise<Bundle>> = {};

let active: Bundle = en;

export function format(template: string, params?: Record<string, string | number>): string {
	if (!params) return template;
	return template.replace(/\{(\w+)\}/g, (m, k) => (k in params ? String(params[k]) : m));
}

export function t(key: MessageKey, params?: Record<string, string | number>): string {
	return format(active[key] ?? en[key] ?? key, params);
}

export async function setLocale(code: string): Promise<void> {
	const load = loaders[code];
	active = load ? { ...en, ...(await load().catch(() => ({}))) } : en;
	if (typeof document !== 'undefined') document.documentElement.lang = code;
}
