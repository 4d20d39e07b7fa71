// Markdown to safe HTML. Everything shown as HTML, rendered here or sent by the
// server, goes through the sanitizer first.

import DOMPurify from 'dompurify';
import type { Marked } from 'marked';

export const MARKED_OPTIONS = { gfm: true, breaks: true };

// The renderer is loaded on demand: a chat opens with the server's HTML for
// its messages, and the page loads the renderer once its first frame is out
// (loadMarkdown), or at once where something to show needs it.
let marked: Marked | null = null;
let loading: Promise<void> | null = null;

/** Resolves once renderMarkdown can render any text (loads the renderer once; a failed load is tried again). */
export function loadMarkdown(): Promise<void> {
	loading ??= import('marked').then(
		(m) => {
			marked = new m.Marked(MARKED_OPTIONS);
		},
		(e: unknown) => {
			loading = null;
			throw e;
		}
	);
	return loading;
}

let hooked = false;
function purifier() {
	if (!hooked) {
		hooked = true;
		DOMPurify.addHook('afterSanitizeAttributes', (node) => {
			if (node.tagName === 'A' && node.getAttribute('href')) {
				node.setAttribute('target', '_blank');
				node.setAttribute('rel', 'noopener noreferrer');
			}
		});
	}
	return DOMPurify;
}

export function sanitize(html: string): string {
	return purifier().sanitize(html, {
		FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'object', 'embed'],
		FORBID_ATTR: ['style']
	});
}

function escapeHtml(s: string): string {
	return s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);
}

/** Mentions ("<@id>") become chips before the Markdown is read. */
export function mentionsToHtml(text: string, agents: { id: string; name: string }[]): string {
	return text.replace(/<@([^>\s]+)>/g, (_, id: string) => {
		const a = agents.find((x) => x.id === id);
		const name = a ? a.name : null;
		const initial = name ? (name[0] ?? '?').toUpperCase() : '@';
		return `<span class="mention" data-agent="${escapeHtml(id)}"><span class="mention-initial">${escapeHtml(initial)}</span>${escapeHtml(name ?? '@unknown')}</span>`;
	});
}

// Rendered texts without mentions (their HTML depends on the text alone), the
// most recently used last: a message scrolled out of a long chat's rendered
// window and back again is not read twice. Bounded in entries and in characters
// (a streaming answer passes through here once per delta).
const rendered = new Map<string, string>();
const RENDERED_MAX = 400;
const RENDERED_CHARS = 2_000_000;
let renderedChars = 0;

/** The text's safe HTML, or null while the renderer is not loaded (see loadMarkdown). */
export function renderMarkdown(text: string, agents: { id: string; name: string }[] = []): string | null {
	const plain = !text.includes('<@');
	if (plain) {
		const hit = rendered.get(text);
		if (hit !== undefined) {
			rendered.delete(text);
			rendered.set(text, hit);
			return hit;
		}
	}
	if (!marked) return null;
	const html = sanitize(marked.parse(mentionsToHtml(text, agents), { async: false }) as string);
	if (plain) {
		rendered.set(text, html);
		renderedChars += text.length + html.length;
		while (rendered.size > RENDERED_MAX || renderedChars > RENDERED_CHARS) {
			const [k, v] = rendered.entries().next().value!;
			rendered.delete(k);
			renderedChars -= k.length + v.length;
		}
	}
	return html;
}
