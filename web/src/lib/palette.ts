// The command palette's fixed entries and their filter.

export interface PaletteEntry {
	id: string;
	label: string;
	description: string;
	category: 'Navigation' | 'Settings' | 'Marketplace' | 'Messages';
	href: string;
}

const nav = (label: string, href: string, description: string): PaletteEntry => ({
	id: `nav:${href}`, label, description, category: 'Navigation', href
});
const settings = (label: string, page: string, description: string): PaletteEntry => ({
	id: `settings:${page}`, label, description, category: 'Settings', href: `/settings/${page}`
});
const market = (label: string, href: string, description: string): PaletteEntry => ({
	id: `market:${href}`, label, description, category: 'Marketplace', href
});

export const PALETTE_ENTRIES: PaletteEntry[] = [
	nav('Employees', '/', 'Your AI employees'),
	nav('New chat', '/assistant/threads', 'Start a conversation with your assistant'),
	nav('Apps', '/apps', 'Installed apps'),
	nav('Schedule', '/schedule', 'Scheduled work'),
	nav('Marketplace', '/marketplace', 'Browse skills, agents and plugins'),
	nav('Activity', '/activity', 'Session history'),
	nav('Events', '/events', 'Live event sources'),
	nav('Automations', '/automate', 'Scheduled tasks'),
	nav('Commander', '/commander', 'Employees, teams and how they connect'),
	nav('Memory', '/assistant/settings/memory', 'What your employees remember'),
	settings('Account', 'account', 'Your account'),
	settings('Profile & theme', 'profile', 'Profile, light or dark theme and interface scale'),
	settings('Providers', 'providers', 'Model providers, keys and models'),
	settings('Billing', 'billing', 'Plan and payments'),
	settings('Usage', 'usage', 'Tokens and costs'),
	settings('Identity', 'identity', 'Bot identity'),
	settings('Personality', 'personality', 'How your employees speak'),
	settings('Rules', 'rules', 'Rules every employee follows'),
	settings('Advisors', 'advisors', 'Advisors to consult'),
	settings('Permissions', 'permissions', 'What employees may do'),
	settings('MCP servers', 'mcp', 'Tools from MCP servers you add'),
	settings('Developer', 'developer', 'Developer options'),
	settings('About', 'about', 'Version and licences'),
	market('Skills', '/marketplace?kind=skills', 'Browse skills'),
	market('Agents', '/marketplace?kind=agents', 'Browse agents'),
	market('Plugins', '/marketplace?kind=plugins', 'Browse plugins'),
	market('Connectors', '/marketplace?kind=connectors', 'Browse MCP connectors'),
	market('Installed', '/marketplace/installed', 'Installed items')
];

export function filterPalette(query: string, entries = PALETTE_ENTRIES): PaletteEntry[] {
	const q = query.trim().toLowerCase();
	const hits = q
		? entries.filter((e) => [e.label, e.description, e.category].some((text) => text.toLowerCase().includes(q)))
		: entries;
	return hits.slice(0, 50);
}

export function groupByCategory(entries: PaletteEntry[]): { category: string; entries: PaletteEntry[] }[] {
	const groups: { category: string; entries: PaletteEntry[] }[] = [];
	for (const e of entries) {
		let g = groups.find((x) => x.category === e.category);
		if (!g) groups.push((g = { category: e.category, entries: [] }));
		g.entries.push(e);
	}
	return groups;
}

/** The agent a chat belongs to, read from its session key ("agent:{id}:…"). */
export function agentOfSession(sessionName: string | null | undefined): string | null {
	const m = /^agent:([^:]+):/.exec(sessionName ?? '');
	return m ? m[1] : null;
}

/** One found message as a palette entry that opens its chat; `chats` maps a chat id to its agent and title. */
export function messageEntry(
	hit: { id: string; chatId: string; content: string },
	query: string,
	chats: Map<string, { agentId: string | null; title: string }>
): PaletteEntry {
	const chat = chats.get(hit.chatId);
	const flat = hit.content.replace(/\s+/g, ' ');
	const at = Math.max(0, flat.toLowerCase().indexOf(query.trim().toLowerCase()));
	const from = Math.max(0, at - 30);
	const snippet = (from > 0 ? '…' : '') + flat.slice(from, from + 80) + (flat.length > from + 80 ? '…' : '');
	return {
		id: `message:${hit.id}`,
		label: snippet,
		description: chat?.title ?? '',
		category: 'Messages',
		href: `/${chat?.agentId ?? 'assistant'}/threads/${hit.chatId}`
	};
}

/** Arrow-key movement that wraps around. */
export function moveSelection(index: number, delta: number, count: number): number {
	if (count === 0) return 0;
	return (((index + delta) % count) + count) % count;
}
