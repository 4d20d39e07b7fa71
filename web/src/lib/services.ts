// The page's shared services: one API client, one socket client, and the
// actions on the shared state (./state.svelte) that the root layout and the pages use.

import { createApi, paths } from './api';
import { backendBase, backendWsBase } from './backend';
import { readEarly } from './early';
import { WebSocketClient } from './socket';
import { storedToken } from './storage';
import { shared, type InstallState, type ToastType, type Toast } from './state.svelte';
import type { Employee } from './chat/types';
import type { InstallCode } from './installCode';
import { unread } from './notifications';
import { activeIds, agentRows, toEmployees } from './agents';
import type { ActiveAgentRow, AgentListAnswer, AgentRow, ProfileAnswer, ProfileRecord, ProvidersAnswer } from './wire';

export const webapi = createApi({ base: backendBase, token: storedToken, read: readEarly });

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

/** The employee list: GET /agents joined with GET /agents/active; a failed active list pauses everyone. */
export async function loadEmployees(): Promise<Employee[]> {
	const [all, active] = await Promise.all([
		webapi.get<AgentListAnswer<AgentRow>>(paths.listAgents()).catch((e) => {
			console.warn('load agents failed', e);
			return null;
		}),
		webapi.get<AgentListAnswer<string | ActiveAgentRow>>(paths.activeAgents()).catch((e) => {
			console.warn('load active agents failed', e);
			return null;
		})
	]);
	if (all === null) return shared.employees;
	const ordered = toEmployees(agentRows(all), activeIds(agentRows(active)));
	shared.employees = ordered;
	return ordered;
}

/** The user's profile, read once per page and after each save. */
export async function loadProfile(): Promise<ProfileRecord | null> {
	try {
		const r = await webapi.get<ProfileAnswer>(paths.getUserProfile());
		shared.profile = r.profile ?? null;
	} catch (e) {
		console.warn('load profile failed', e);
	}
	return shared.profile;
}

// --- install flow and notifications ---------------------------------------------

export function openInstallFlow(code: InstallCode) {
	openInstallDialog({ code: code.code, type: code.kind, status: 'installing', text: code.statusText, interactive: false });
}

/** Opens the install dialog afresh, without the rows of an earlier install. */
export function openInstallDialog(state: InstallState) {
	shared.installDeps = [];
	shared.installCascade = null;
	shared.installAuth = [];
	shared.installFlow = state;
}

export function unreadCount(): number {
	return unread(shared.notifications);
}

// --- providers ----------------------------------------------------------------

/** Reads whether a model provider is active; the navigation shows Providers while none is. */
export async function refreshProviderState(): Promise<void> {
	try {
		const r = await webapi.get<ProvidersAnswer>(paths.listProviders());
		shared.hasActiveProvider = (r.profiles ?? []).some((p) => p.isActive);
	} catch (e) {
		console.warn('load providers failed', e);
	}
}
