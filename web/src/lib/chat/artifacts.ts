// Artifacts of a run become the bubble's attachments (images and videos) and work items (documents).

import { paths } from '../api';
import type { Attachment, WorkItem } from './types';

const MEDIA: Record<string, string> = {
	png: 'image/png',
	jpg: 'image/jpeg',
	jpeg: 'image/jpeg',
	gif: 'image/gif',
	webp: 'image/webp',
	svg: 'image/svg+xml',
	mp4: 'video/mp4',
	webm: 'video/webm',
	mov: 'video/quicktime'
};

const CODE_EXT = new Set(['js', 'ts', 'jsx', 'tsx', 'py', 'rs', 'go', 'json', 'sh', 'css']);

export function extensionOf(name: string): string {
	const base = lastSegment(name.split(/[?#]/)[0]);
	const dot = base.lastIndexOf('.');
	return dot > 0 ? base.slice(dot + 1).toLowerCase() : '';
}

export function lastSegment(path: string): string {
	const parts = path.split('/').filter(Boolean);
	return parts.length ? parts[parts.length - 1] : path;
}

function stem(name: string): string {
	const base = lastSegment(name);
	const dot = base.lastIndexOf('.');
	return dot > 0 ? base.slice(0, dot) : base;
}

export function kindByExtension(ext: string): string {
	if (ext === 'csv' || ext === 'xlsx' || ext === 'xls') return 'table';
	if (ext === 'pptx' || ext === 'ppt') return 'slides';
	if (CODE_EXT.has(ext)) return 'code';
	return 'document';
}

/** A path from a run becomes a URL: URLs and API paths stay, file paths go through the files route. */
export function artifactUrl(path: string): string {
	if (/^[a-z][a-z0-9+.-]*:/i.test(path) || path.startsWith('/api/')) return path;
	return paths.serveFile(path);
}

export function artifactsToMedia(artifacts: unknown): { attachments: Attachment[]; workItems: WorkItem[] } {
	const attachments: Attachment[] = [];
	const items: (WorkItem & { _name: string })[] = [];
	if (!Array.isArray(artifacts)) return { attachments, workItems: [] };
	for (const a of artifacts) {
		if (typeof a === 'string') {
			if (!a) continue;
			const ext = extensionOf(a);
			if (MEDIA[ext]) {
				attachments.push({ fileId: '', filename: lastSegment(a), mimeType: MEDIA[ext], size: 0, url: artifactUrl(a) });
				continue;
			}
			const title = lastSegment(a);
			items.push({ id: a, documentId: a, title, kind: kindByExtension(ext), version: 1, url: artifactUrl(a), _name: title });
		} else if (a && typeof a === 'object') {
			const o = a as Record<string, unknown>;
			if (!o.documentId || typeof o.url !== 'string' || !o.url) continue;
			const url = o.url;
			const title = typeof o.filename === 'string' && o.filename ? o.filename : lastSegment(url);
			const version = typeof o.version === 'number' ? o.version : 1;
			const kind = typeof o.kind === 'string' && o.kind ? o.kind : kindByExtension(extensionOf(title));
			items.push({ id: `${o.documentId}@${version}`, documentId: String(o.documentId), title, kind, version, url, _name: title });
		}
	}
	// An HTML page built from a component source shows that source on request; the source is not listed alone.
	const sources = new Set<number>();
	for (const it of items) {
		if (extensionOf(it._name) !== 'html') continue;
		const idx = items.findIndex(
			(o) => (extensionOf(o._name) === 'jsx' || extensionOf(o._name) === 'tsx') && stem(o._name) === stem(it._name)
		);
		if (idx >= 0) {
			it.codeUrl = items[idx].url;
			sources.add(idx);
		}
	}
	const workItems = items.filter((_, i) => !sources.has(i)).map(({ _name, ...w }) => w);
	return { attachments, workItems };
}
