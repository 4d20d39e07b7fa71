// A first message typed before its chat existed waits in session storage until the chat page sends it.

import { getItem, getSessionItem, removeSessionItem, setItem, setSessionItem } from './storage';
import type { KeptCommand } from './chat/session.svelte';

export interface PendingSend {
	text: string;
	ts: number;
	sent?: boolean;
	attachments?: unknown[];
}

const sendKey = (chatId: string) => `orvo:pending-send:${chatId}`;
const errorKey = (chatId: string) => `orvo:pending-error:${chatId}`;

export function readPendingSend(chatId: string): PendingSend | null {
	const raw = getSessionItem(sendKey(chatId));
	if (!raw) return null;
	try {
		const v = JSON.parse(raw);
		return v && typeof v.text === 'string' ? v : null;
	} catch {
		return null;
	}
}

export function writePendingSend(chatId: string, p: PendingSend): void {
	setSessionItem(sendKey(chatId), JSON.stringify(p));
}

export function clearPendingSend(chatId: string): void {
	removeSessionItem(sendKey(chatId));
}

export function readPendingError(chatId: string): string | null {
	return getSessionItem(errorKey(chatId));
}

export function writePendingError(chatId: string, error: string): void {
	setSessionItem(errorKey(chatId), error);
}

export function clearPendingError(chatId: string): void {
	removeSessionItem(errorKey(chatId));
}

// The session commands of a chat and their answers ("/model", "/status"): the
// server answers them without storing anything, so the page keeps them, for
// the chat to show them again after a reload.
const commandsKey = (chatId: string) => `orvo:chat-commands:${chatId}`;

export function readChatCommands(chatId: string): KeptCommand[] {
	try {
		const v = JSON.parse(getItem(commandsKey(chatId)) ?? '[]');
		return Array.isArray(v)
			? v.filter((k) => k && typeof k.after === 'number' && (k.item?.kind === 'user' || k.item?.kind === 'assistant') && typeof k.item.id === 'string')
			: [];
	} catch {
		return [];
	}
}

export function writeChatCommands(chatId: string, kept: KeptCommand[]): void {
	setItem(commandsKey(chatId), JSON.stringify(kept.slice(-50)));
}
