// Dependency rows of the install dialog, fed by the server's dependency events.

export type DepState = 'pending' | 'installing' | 'installed' | 'failed';

/** The data of a "dep_*" event; the server gives an unknown name or slug as null. */
export interface DepEvent {
	reference?: string;
	depType?: string;
	name?: string | null;
	slug?: string | null;
	error?: string;
}

export interface DepRow {
	key: string;
	reference: string;
	depType: string;
	name: string;
	slug: string;
	state: DepState;
	error: string;
}

/** A row's key: the slug, else for "@scope/name" references the last "/" part, else the reference. */
export function depRowKey(e: DepEvent): string {
	if (e.slug) return e.slug;
	const ref = e.reference ?? '';
	if (ref.startsWith('@') && ref.includes('/')) return ref.slice(ref.lastIndexOf('/') + 1);
	return ref;
}

const STATE_OF: Record<string, DepState> = {
	dep_pending: 'pending',
	dep_started: 'installing',
	dep_installed: 'installed',
	dep_failed: 'failed'
};

/** The rows after one dependency event: its row added or updated in place; other events change nothing. */
export function applyDepEvent(rows: DepRow[], type: string, e: DepEvent): DepRow[] {
	const state = STATE_OF[type];
	const key = depRowKey(e);
	if (!state || !key) return rows;
	const old = rows.find((r) => r.key === key);
	const row: DepRow = {
		key,
		reference: e.reference ?? old?.reference ?? '',
		depType: e.depType ?? old?.depType ?? '',
		name: e.name || old?.name || key,
		slug: e.slug ?? old?.slug ?? '',
		state,
		error: state === 'failed' ? (e.error ?? '') : ''
	};
	return old ? rows.map((r) => (r.key === key ? row : r)) : [...rows, row];
}

/** The plugin row events: "plugin_installing" and "plugin_installed" {plugin}. */
export function applyPluginEvent(rows: DepRow[], type: string, plugin: string): DepRow[] {
	if (!plugin) return rows;
	const state: DepState | null = type === 'plugin_installing' ? 'installing' : type === 'plugin_installed' ? 'installed' : null;
	if (!state) return rows;
	return applyDepEvent(rows, state === 'installing' ? 'dep_started' : 'dep_installed', { slug: plugin, depType: 'plugin' });
}

/** The body that retries a failed row. */
export function retryBody(r: DepRow): { deps: { depType: string; reference: string; name: string; slug: string }[] } {
	return { deps: [{ depType: r.depType, reference: r.reference, name: r.name, slug: r.slug }] };
}

/** The stored heartbeat trigger: the interval, "|" and the window when one is given; "30m" when empty. */
export function heartbeatText(interval: string, window?: string): string {
	const i = interval.trim() || '30m';
	const w = (window ?? '').trim();
	return w ? `${i}|${w}` : i;
}

/** A stored heartbeat trigger read back into its interval and window. */
export function parseHeartbeat(text: string | null | undefined): { interval: string; window: string } {
	const [interval, window] = String(text ?? '').split('|', 2);
	return { interval: interval?.trim() || '30m', window: window?.trim() ?? '' };
}
