// Stored messages of a chat to the items of the chat view.

import { artifactsToMedia } from './artifacts';
import { createdAtMs } from './time';
import { historyLabel, parseToolInput, responseText } from './tools';
import type { AssistantItem, Attachment, ChatItem, ToolCard } from './types';

export interface StoredMessage {
	id: string;
	role: string;
	content: string;
	metadata?: string | Record<string, unknown> | null;
	createdAt?: number;
	toolCalls?: string | unknown[] | null;
	toolResults?: string | unknown[] | null;
	html?: string | null;
}

function parseJson(v: unknown): unknown {
	if (typeof v !== 'string') return v ?? null;
	try {
		return JSON.parse(v);
	} catch {
		return null;
	}
}

function asObject(v: unknown): Record<string, unknown> | null {
	return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

/** A stored list index: a number, or the canonical text of one, which picks the same element. */
function listIndex(v: unknown): number | null {
	if (typeof v === 'number') return v;
	if (typeof v === 'string' && v !== '' && String(Number(v)) === v) return Number(v);
	return null;
}

interface ResultEntry {
	content: string;
	payload?: Record<string, unknown>;
}

function gatherResults(messages: StoredMessage[]): Map<string, ResultEntry> {
	const map = new Map<string, ResultEntry>();
	for (const m of messages) {
		const list = parseJson(m.toolResults);
		if (!Array.isArray(list)) continue;
		for (const r of list) {
			const o = asObject(r);
			if (!o || typeof o.tool_call_id !== 'string') continue;
			const entry: ResultEntry = { content: responseText(o.content) };
			const payload = asObject(o.payload);
			if (payload && payload.kind !== undefined) entry.payload = payload;
			map.set(o.tool_call_id, entry);
		}
	}
	return map;
}

/** The images a user message carried, as the store keeps them ({data, media_type}), as attachments to show. */
function sentImages(v: unknown): Attachment[] {
	if (!Array.isArray(v)) return [];
	return v.flatMap((x, i) => {
		const o = asObject(x);
		const type = typeof o?.media_type === 'string' ? o.media_type : '';
		if (!o || typeof o.data !== 'string' || !/^image\/[\w.+-]+$/.test(type)) return [];
		return [{ fileId: '', filename: `image-${i + 1}`, mimeType: type, size: 0, url: `data:${type};base64,${o.data}` }];
	});
}

export function historyToItems(messages: StoredMessage[], timeOf: (ms: number) => string): ChatItem[] {
	const results = gatherResults(messages);
	const items: ChatItem[] = [];
	for (const m of messages) {
		const meta = asObject(parseJson(m.metadata));
		if (meta?.hidden) continue;
		// The error a run ended with is the chat's error line, not an answer (endingRunError).
		if (meta?.runError) continue;
		const ms = createdAtMs(m.createdAt);
		const time = ms === null ? '' : timeOf(ms);
		if (m.role === 'user') {
			// A large message reached the model as a note about the saved file; the bubble shows what was sent.
			const sent = asObject(meta?.large_input)?.sent_text;
			const images = sentImages(meta?.images);
			items.push({
				kind: 'user',
				id: m.id,
				content: typeof sent === 'string' ? sent : (m.content ?? ''),
				...(typeof sent !== 'string' && m.html ? { html: m.html } : {}),
				time,
				...(images.length ? { attachments: images } : {})
			});
			continue;
		}
		if (m.role !== 'assistant') continue;

		const metaCalls = meta?.toolCalls;
		let calls: unknown[] | null = Array.isArray(metaCalls) ? metaCalls : null;
		if (!calls) {
			const own = parseJson(m.toolCalls);
			if (Array.isArray(own) && own.length) calls = own;
		}
		const card = (call: unknown): ToolCard => {
			const c = asObject(call) ?? {};
			const id = typeof c.id === 'string' ? c.id : '';
			const name = typeof c.name === 'string' ? c.name : 'tool';
			const request = parseToolInput(c.input);
			const r = results.get(id);
			return {
				toolId: id,
				name,
				label: historyLabel(name, request),
				status: c.status === 'error' ? 'error' : 'success',
				request,
				response: r?.content,
				payload: r?.payload
			};
		};

		const bubbles: { content: string; tools: ToolCard[] }[] = [];
		const metaBlocks = meta?.contentBlocks;
		const blocks: unknown[] | null = Array.isArray(metaBlocks) ? metaBlocks : null;
		if (calls && blocks) {
			let cur: { content: string; tools: ToolCard[] } | null = null;
			for (const b of blocks) {
				const block = asObject(b);
				if (!block) continue;
				if (block.type === 'text') {
					const text = typeof block.text === 'string' ? block.text : (m.content ?? '');
					if (!cur || cur.tools.length) {
						cur = { content: text, tools: [] };
						bubbles.push(cur);
					} else {
						cur.content = cur.content ? `${cur.content}\n${text}` : text;
					}
				} else if (block.type === 'tool') {
					const at = listIndex(block.toolCallIndex);
					const call = at === null ? undefined : calls[at];
					if (call === undefined) continue;
					if (!cur) {
						cur = { content: '', tools: [] };
						bubbles.push(cur);
					}
					cur.tools.push(card(call));
				}
			}
		} else if (calls) {
			bubbles.push({ content: m.content ?? '', tools: calls.map(card) });
		} else {
			bubbles.push({ content: m.content ?? '', tools: [] });
		}

		const media = artifactsToMedia(meta?.artifacts);
		// The server's HTML is of the whole stored text: it stands for a bubble holding all of it.
		const useHtml = bubbles.length === 1 && bubbles[0].content === (m.content ?? '') && !!m.html;
		bubbles.forEach((b, n) => {
			const last = n === bubbles.length - 1;
			const item: AssistantItem = {
				kind: 'assistant',
				id: `${m.id}-${n}`,
				content: b.content,
				time,
				streaming: false,
				tools: b.tools,
				attachments: last ? media.attachments : [],
				workItems: last ? media.workItems : [],
				agentId: ''
			};
			if (useHtml) item.html = m.html!;
			// The user stopped this answer: the mark is stored with it.
			if (last && meta?.stopped === true) item.stopped = true;
			if (item.content || item.tools.length || item.attachments.length || item.workItems.length) items.push(item);
		});
	}
	return items;
}

/** Whether an item of the list is shown from its text, with no HTML from the server (the Markdown renderer draws it). */
export function needsRenderer(items: ChatItem[]): boolean {
	return items.some((it) => (it.kind === 'user' || it.kind === 'assistant') && it.content !== '' && !it.html);
}

/**
 * The error the chat's last run ended with, when nothing was said after it: the server keeps it
 * as an assistant row marked runError, which the view shows as the chat's error, not as a bubble.
 */
export function endingRunError(messages: StoredMessage[]): string | null {
	for (let i = messages.length - 1; i >= 0; i--) {
		const m = messages[i];
		const meta = asObject(parseJson(m.metadata));
		if (meta?.hidden) continue;
		return m.role === 'assistant' && meta?.runError ? m.content || null : null;
	}
	return null;
}
