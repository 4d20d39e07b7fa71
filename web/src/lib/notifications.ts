// The notification list: paged by 50, later pages added without duplicates.

import type { Notice } from './state.svelte';
import type { NoticeFrame, NoticeListAnswer } from './wire';

export const NOTICE_PAGE = 50;

export function toNotice(d: NoticeFrame): Notice {
	return {
		id: String(d.id ?? `ws-${Date.now()}`),
		type: String(d.type ?? 'system'),
		title: String(d.title ?? ''),
		body: String(d.message ?? d.body ?? ''),
		link: d.link ?? d.actionUrl ?? undefined,
		agentId: d.agentId ?? undefined,
		createdAt: typeof d.createdAt === 'number' ? d.createdAt : undefined,
		read: d.readAt !== null && d.readAt !== undefined
	};
}

export function noticeRows(res: NoticeListAnswer | null | undefined): NoticeFrame[] {
	if (Array.isArray(res)) return res;
	if (res && Array.isArray(res.notifications)) return res.notifications;
	return [];
}

/** The list after one more page: its new notices appended, "more" while the page was full. */
export function addPage(current: Notice[], page: NoticeFrame[]): { list: Notice[]; more: boolean } {
	const seen = new Set(current.map((n) => n.id));
	const fresh: Notice[] = [];
	for (const n of page.map(toNotice)) {
		if (seen.has(n.id)) continue;
		seen.add(n.id);
		fresh.push(n);
	}
	return { list: [...current, ...fresh], more: page.length === NOTICE_PAGE };
}

export function markRead(list: Notice[], id: string): Notice[] {
	return list.map((n) => (n.id === id ? { ...n, read: true } : n));
}

export function markAllRead(list: Notice[]): Notice[] {
	return list.map((n) => (n.read ? n : { ...n, read: true }));
}

export function removeNotice(list: Notice[], id: string): Notice[] {
	return list.filter((n) => n.id !== id);
}

export function unread(list: Notice[]): number {
	return list.filter((n) => !n.read).length;
}

export type Actionable = { kind: 'workflow'; runId: string } | { kind: 'learning'; learningId: string } | { kind: 'update'; itemId: string };

/** What a notification's id asks a decision on, if anything. */
export function actionableOf(id: string): Actionable | null {
	if (id.startsWith('wf-approval:') && id.length > 12) return { kind: 'workflow', runId: id.slice(12) };
	if (id.startsWith('learn:') && id.length > 6) return { kind: 'learning', learningId: id.slice(6) };
	if (id.startsWith('artifact-update:')) {
		const parts = id.slice(16).split(':');
		if (parts.length >= 2 && parts[parts.length - 1]) return { kind: 'update', itemId: parts[parts.length - 1] };
	}
	return null;
}

/** How a settled decision reads; a pending or unknown state has no label. */
export function decisionLabel(state: string | undefined): string | null {
	switch (state) {
		case 'approved':
			return 'Approved';
		case 'denied':
		case 'rejected':
			return 'Denied';
		case 'conflict':
			return 'Skill changed — discarded';
		case 'applied':
			return 'Updated';
		case 'dismissed':
			return 'Dismissed';
		default:
			return null;
	}
}
