// Markdown to safe HTML. Everything shown as HTML, rendered here or sent by the
// server, goes through the sanitizer first.

import DOMPurify from 'dompurify';
import { Marked } from 'marked';

const marked = new Marked({ gfm: true, breaks: true });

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

export function renderMarkdown(text: string, agents: { id: string; name: string }[] = []): string {
	const html = marked.parse(mentionsToHtml(text, agents), { async: false }) as string;
	return sanitize(html);
}
