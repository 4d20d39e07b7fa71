// The work panel: documents of a conversation with their versions, and how each file is previewed.

import { extensionOf } from './artifacts';
import type { ChatItem, WorkItem } from './types';

export interface WorkDocument {
	documentId: string;
	versions: WorkItem[];
	latest: WorkItem;
}

export function collectDocuments(items: ChatItem[]): WorkDocument[] {
	const byDoc = new Map<string, WorkItem[]>();
	for (const it of items) {
		if (it.kind !== 'assistant') continue;
		for (const w of it.workItems) {
			const list = byDoc.get(w.documentId) ?? [];
			if (!list.some((v) => v.version === w.version)) list.push(w);
			else list[list.findIndex((v) => v.version === w.version)] = w;
			byDoc.set(w.documentId, list);
		}
	}
	return [...byDoc.entries()].map(([documentId, versions]) => {
		versions.sort((a, b) => a.version - b.version);
		return { documentId, versions, latest: versions[versions.length - 1] };
	});
}

export type PreviewKind =
	| 'markdown'
	| 'html'
	| 'code'
	| 'csv'
	| 'spreadsheet'
	| 'docx'
	| 'pdf'
	| 'pptx'
	| 'image'
	| 'video'
	| 'other';

const CODE_AND_TEXT = new Set([
	'txt', 'json', 'js', 'mjs', 'cjs', 'ts', 'tsx', 'jsx', 'py', 'rs', 'go', 'sh', 'bash', 'css',
	'yaml', 'yml', 'toml', 'sql', 'rb', 'java', 'c', 'h', 'cpp', 'xml', 'log', 'svelte'
]);

export function previewKind(name: string): PreviewKind {
	const ext = extensionOf(name);
	if (ext === 'md' || ext === 'markdown') return 'markdown';
	if (ext === 'html' || ext === 'htm') return 'html';
	if (ext === 'csv' || ext === 'tsv') return 'csv';
	if (ext === 'xlsx' || ext === 'xls') return 'spreadsheet';
	if (ext === 'docx') return 'docx';
	if (ext === 'pdf') return 'pdf';
	if (ext === 'pptx' || ext === 'ppt') return 'pptx';
	if (['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp'].includes(ext)) return 'image';
	if (['mp4', 'webm', 'mov'].includes(ext)) return 'video';
	if (CODE_AND_TEXT.has(ext)) return 'code';
	return 'other';
}

/** Previews drawn from the file's text; the document kinds have renderers of their own. */
export const PREVIEWS_AVAILABLE: ReadonlySet<PreviewKind> = new Set(['markdown', 'code', 'csv', 'image', 'video']);
export const DOCUMENT_PREVIEWS: ReadonlySet<PreviewKind> = new Set(['pdf', 'pptx', 'docx', 'spreadsheet']);

/** Where a document's preview is read: a deck through its PDF rendering. */
export function previewUrl(url: string, kind: PreviewKind): string {
	if (kind !== 'pptx') return url;
	return url + (url.includes('?') ? '&' : '?') + 'preview=pdf';
}

const COPYABLE = new Set([
	'md', 'txt', 'html', 'htm', 'csv', 'tsv', 'json', 'js', 'mjs', 'cjs', 'ts', 'tsx', 'jsx', 'py', 'rs',
	'go', 'sh', 'bash', 'css', 'yaml', 'yml', 'toml', 'sql', 'rb', 'java', 'c', 'h', 'cpp', 'xml',
	'markdown', 'log', 'svelte'
]);

export function isTextCopyable(name: string): boolean {
	return COPYABLE.has(extensionOf(name));
}

export const PANEL_MIN = 220;
export const CHAT_MIN = 400;
export const PANEL_OPEN_MIN = 360;

export function initialPanelWidth(total: number): number {
	return clampPanelWidth(Math.max(PANEL_OPEN_MIN, Math.round(total / 2)), total);
}

export function clampPanelWidth(width: number, total: number): number {
	const max = Math.max(PANEL_MIN, total - CHAT_MIN);
	return Math.min(Math.max(width, PANEL_MIN), max);
}
