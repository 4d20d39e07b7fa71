// Which socket events belong to a chat view.

import type { RunFrame } from '../wire';

export interface ViewIdentity {
	agentId: string;
	sessionKey?: string | null;
}

/** A frame's data as run fields; anything but an object names nothing. */
function runFields(data: unknown): RunFrame {
	return data && typeof data === 'object' ? (data as RunFrame) : {};
}

export function eventCounts(data: unknown, view: ViewIdentity): boolean {
	const d = runFields(data);
	if (view.sessionKey) return d.session_id === undefined || d.session_id === null || d.session_id === view.sessionKey;
	return d.agentId === view.agentId || d.originAgentId === view.agentId;
}

/** The thread page also drops events that name another employee. */
export function eventCountsForPage(data: unknown, view: ViewIdentity): boolean {
	if (!eventCounts(data, view)) return false;
	const a = runFields(data).agentId;
	return a === undefined || a === null || a === '' || a === view.agentId;
}

export function threadSessionKey(agentId: string, chatId: string): string {
	return `agent:${agentId}:thread:${chatId}`;
}

export function embedSessionKey(agentId: string, contextId?: string | null): string {
	return contextId ? `agent:${agentId}:app:${contextId}` : `agent:${agentId}:app`;
}

/** The agent id that follows "agent:" in a session key. */
export function agentOfSessionKey(key: string | null | undefined): string | null {
	if (!key || !key.startsWith('agent:')) return null;
	const id = key.slice(6).split(':')[0];
	return id || null;
}
