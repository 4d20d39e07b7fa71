// Client routes that move to another: the target, or null when the path is a page of its own.

const MARKET_KINDS = new Set(['agents', 'apps', 'connectors', 'plugins', 'skills']);

export function moveFor(pathname: string): string | null {
	const path = pathname.length > 1 ? pathname.replace(/\/+$/, '') : pathname;
	const parts = path.split('/').filter(Boolean);
	if (parts.length === 0) return '/assistant/threads';
	if (path === '/events') return '/settings/events';
	if (path === '/skills') return '/settings/skills';
	if (path === '/upgrade') return '/pricing';
	if (path === '/settings') return '/settings/account';
	if (parts.length === 2 && parts[0] === 'marketplace' && MARKET_KINDS.has(parts[1])) return `/marketplace?kind=${parts[1]}`;
	if (parts.length === 2 && !FIXED_ROUTES.has(parts[0]) && parts[1] === 'settings') return `/${parts[0]}/settings/general`;
	return null;
}

/** First path segments that are pages of their own, never an agent id. */
export const FIXED_ROUTES = new Set([
	'inbox',
	'schedule',
	'marketplace',
	'apps',
	'activity',
	'automate',
	'commander',
	'events',
	'settings',
	'pricing',
	'upgrade',
	'skills',
	'onboarding',
	'terms',
	'app',
	'chat-embed'
]);
