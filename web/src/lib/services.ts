// The page's shared services: one API client, one socket client, and the
// actions on the shared state (./state.svelte) that the root layout and the pages use.

import { createApi } from './api';
import { backendBase, backendWsBase } from './backend';
import { WebSocketClient } from './socket';
import { storedToken } from './storage';
import { shared, type ToastType, type Toast } from './state.svelte';
import type { Employee } from './chat/types';
import type { InstallCode } from './installCode';
import type { AgentListAnswer, AgentRow } from './wire';

export const webapi = createApi({ base: backendBase, token: storedToken });

let client: WebSocketClient | null = null;

export function getWebSocketClient(): WebSocketClient {
	if (client) return client;
	const browser = typeof document !== 'undefined';
	client = new WebSocketClient({
		url: () => backendWsBase() + '/ws',
		storedToken,
		page: browser
			? {
					isVisible: () => document.visibilityState === 'visible',
					onVisibility: (fn) => document.addEventListener('visibilitychange', fn),
					onFocus: (fn) => window.addEventListener('focus', fn),
					onBlur: (fn) => window.addEventListener('blur', fn)
				}
			: undefined
	});
	return client;
}

// --- toasts -------------------------------------------------------------------

let toastSeq = 0;

export function toast(type: ToastType, message: string, opts: { duration?: number; action?: Toast['action'] } = {}) {
	const id = ++toastSeq;
	shared.toasts = [...shared.toasts, { id, type, message, action: opts.action }];
	setTimeout(() => dismissToast(id), opts.duration ?? 3000);
	return id;
}

export function dismissToast(id: number) {
	shared.toasts = shared.toasts.filter((t) => t.id !== id);
}

// --- employees ----------------------------------------------------------------

const COLORS = ['#2F60C9', '#0E9F6E', '#C2410C', '#7C3AED', '#DB2777', '#0891B2', '#CA8A04', '#4B5563'];

function colorFor(id: string): string {
	let h = 0;
	for (const ch of id) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
	return COLORS[h % COLORS.length];
}

function toList<T>(v: AgentListAnswer<T>): T[] {
	if (Array.isArray(v)) return v;
	if (v && Array.isArray(v.agents)) return v.agents;
	if (v && Array.isArray(v.data)) return v.data;
	return [];
}

/** The employee list: GET /agents joined with GET /agents/active. */
export async function loadEmployees(): Promise<Employee[]> {
	const [all, active] = await Promise.all([
		webapi.get<AgentListAnswer<AgentRow>>('/api/v1/agents').catch((e) => {
			console.warn('load agents failed', e);
			return [];
		}),
		webapi.get<AgentListAnswer<string | AgentRow>>('/api/v1/agents/active').catch((e) => {
			console.warn('load active agents failed', e);
			return [];
		})
	]);
	const activeIds = new Set(toList(active).map((a) => (typeof a === 'string' ? a : a.id)));
	const list: Employee[] = toList(all).map((a) => {
		const name = String(a.name ?? a.id ?? 'Agent');
		return {
			id: String(a.id),
			name,
			role: String(a.role ?? a.description ?? ''),
			initial: (name[0] ?? '?').toUpperCase(),
			status: activeIds.has(a.id) ? 'online' : 'paused',
			color: typeof a.color === 'string' && a.color ? a.color : colorFor(String(a.id)),
			isApp: !!(a.isApp ?? a.is_app)
		};
	});
	const byName = (x: Employee, y: Employee) => x.name.localeCompare(y.name);
	const main = list.filter((e) => e.id === 'assistant' && !e.isApp);
	const others = list.filter((e) => e.id !== 'assistant' && !e.isApp).sort(byName);
	const apps = list.filter((e) => e.isApp).sort(byName);
	const ordered = [...main, ...others, ...apps];
	shared.employees = ordered;
	return ordered;
}

// --- install flow and notifications ---------------------------------------------

export function openInstallFlow(code: InstallCode) {
	shared.installFlow = { code: code.code, type: code.kind, status: 'installing', text: code.statusText, interactive: false };
}

export function unreadCount(): number {
	return shared.notifications.filter((n) => !n.read).length;
}
