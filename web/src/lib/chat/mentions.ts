// @mentions: "<@agent id>" in the text, chips on screen.

import type { Employee } from './types';

export function mentionCandidates(all: Employee[], selfId: string, query: string): Employee[] {
	const q = query.toLowerCase();
	return all.filter((e) => e.id !== selfId && e.name.toLowerCase().includes(q)).slice(0, 8);
}

export function mentionToken(agentId: string): string {
	return `<@${agentId}>`;
}

export type MentionPart = { text: string } | { mention: string; name: string | null; initial: string };

const MENTION = /<@([^>\s]+)>/g;

/** Splits received text at its mentions; an unknown id gets a null name. */
export function splitMentions(text: string, all: { id: string; name: string }[]): MentionPart[] {
	const out: MentionPart[] = [];
	let last = 0;
	for (const m of text.matchAll(MENTION)) {
		if (m.index! > last) out.push({ text: text.slice(last, m.index) });
		const e = all.find((a) => a.id === m[1]);
		out.push({ mention: m[1], name: e ? e.name : null, initial: e ? (e.name[0] ?? '?').toUpperCase() : '?' });
		last = m.index! + m[0].length;
	}
	if (last < text.length) out.push({ text: text.slice(last) });
	return out;
}
