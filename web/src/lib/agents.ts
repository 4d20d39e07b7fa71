// The employee list of the agent layout: GET /agents joined with GET /agents/active.

import type { Employee } from './chat/types';
import type { ActiveAgentRow, AgentListAnswer, AgentRow } from './wire';

const COLORS = ['#2F60C9', '#0E9F6E', '#C2410C', '#7C3AED', '#DB2777', '#0891B2', '#CA8A04', '#4B5563'];

export function colorFor(id: string): string {
	let h = 0;
	for (const ch of id) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
	return COLORS[h % COLORS.length];
}

/** The rows of a list answer: bare, or under "agents" or "data". */
export function agentRows<T>(v: AgentListAnswer<T> | null | undefined): T[] {
	if (Array.isArray(v)) return v;
	if (v && Array.isArray(v.agents)) return v.agents;
	if (v && Array.isArray(v.data)) return v.data;
	return [];
}

/** The ids in the active list; its rows name the agent by agentId (older answers by id or as bare ids). */
export function activeIds(rows: (string | ActiveAgentRow)[]): Set<string> {
	const ids = new Set<string>();
	for (const r of rows) {
		const id = typeof r === 'string' ? r : (r.agentId ?? r.id);
		if (typeof id === 'string' && id) ids.add(id);
	}
	return ids;
}

/** "assistant" first when it is not an app, then the other employees by name, then the apps by name. */
export function orderEmployees(list: Employee[]): Employee[] {
	const byName = (x: Employee, y: Employee) => x.name.localeCompare(y.name);
	const main = list.filter((e) => e.id === 'assistant' && !e.isApp);
	const others = list.filter((e) => e.id !== 'assistant' && !e.isApp).sort(byName);
	const apps = list.filter((e) => e.isApp).sort(byName);
	return [...main, ...others, ...apps];
}

/** The name an agent is shown by: the name the user gave it wins over the heading of its AGENT.md. */
export function agentLabel(a: { id?: unknown; name?: unknown; displayName?: unknown }): string {
	return String(a.name || a.displayName || a.id || '');
}

/** The employees in their order; an agent is online while it is in the active list, else paused. */
export function toEmployees(all: AgentRow[], active: Set<string>): Employee[] {
	const list: Employee[] = all
		.filter((a) => typeof a.id === 'string' && a.id)
		.map((a) => {
			const id = String(a.id);
			const name = agentLabel(a) || id;
			return {
				id,
				name,
				role: String(a.role ?? a.description ?? ''),
				initial: (name[0] ?? '?').toUpperCase(),
				status: active.has(id) ? 'online' : 'paused',
				color: typeof a.color === 'string' && a.color ? a.color : colorFor(id),
				isApp: !!(a.isApp ?? a.is_app)
			};
		});
	return orderEmployees(list);
}

/** Whether the employee has the pause and activate switch: every one but "assistant". */
export function hasSwitch(id: string): boolean {
	return id !== 'assistant';
}
