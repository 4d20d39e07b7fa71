// The server sends HTML for a user message only where it shows what the page's
// own renderer shows: each saved text (tests/server/chat, checked there against
// the server's renderer) with HTML is rendered here as the page renders it, and
// both are compared as element trees (names, attributes, text; whitespace
// between blocks and the spelling of characters aside).
import { readFileSync } from 'node:fs';
import { Marked } from 'marked';
import { describe, expect, it } from 'vitest';
import { MARKED_OPTIONS } from '../src/lib/markdown';

type Case = { text: string; html: string | null };
const cases: Case[] = JSON.parse(readFileSync(new URL('../../tests/server/chat/user_markdown_cases.json', import.meta.url), 'utf8'));

const NAMED: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0', copy: '\u00a9' };
function decode(s: string): string {
	return s.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (all, e: string) => {
		if (e[0] === '#') return String.fromCodePoint(e[1] === 'x' || e[1] === 'X' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10));
		return NAMED[e] ?? all;
	});
}

const VOID = new Set(['br', 'hr', 'img', 'input']);
// Elements beside which a text's spaces are not shown.
const LINE_ENDS = new Set([
	'br',
	'hr',
	'p',
	'ul',
	'ol',
	'li',
	'pre',
	'blockquote',
	'table',
	'thead',
	'tbody',
	'tr',
	'th',
	'td',
	'h1',
	'h2',
	'h3',
	'h4',
	'h5',
	'h6',
	'div'
]);
/** The element tree of well-formed HTML as nested lists: [name, attributes, ...children], text as strings. */
export function tree(html: string): unknown[] {
	const root: unknown[] = ['root', ''];
	const stack = [root];
	for (const m of html.matchAll(/<(\/?)([a-z0-9]+)((?:\s+[a-z-]+(?:="[^"]*")?)*)\s*\/?>|([^<]+)/gi)) {
		const top = stack[stack.length - 1];
		if (m[4] !== undefined) {
			const text = decode(m[4]);
			const last = top[top.length - 1];
			if (typeof last === 'string' && top.length > 2) top[top.length - 1] = last + text;
			else top.push(text);
			continue;
		}
		const name = m[2].toLowerCase();
		if (m[1]) {
			if (stack.length > 1 && (stack[stack.length - 1] as unknown[])[0] === name) stack.pop();
			else throw new Error(`unbalanced </${name}> in ${html}`);
			continue;
		}
		const attrs = [...m[3].matchAll(/([a-z-]+)(?:="([^"]*)")?/gi)]
			.map((a) => `${a[1]}=${decode(a[2] ?? '')}`)
			.sort()
			.join(' ');
		const el: unknown[] = [name, attrs];
		top.push(el);
		if (!VOID.has(name)) stack.push(el);
	}
	if (stack.length !== 1) throw new Error(`unclosed elements in ${html}`);
	// Whitespace-only text beside blocks is not shown; a text's edges inside a block are trimmed as the layout does.
	const tidy = (node: unknown[]): unknown[] => {
		const kids = node.slice(2).map((k) => (Array.isArray(k) ? tidy(k) : k));
		const pre = node[0] === 'pre' || node[0] === 'code';
		const kept = pre ? kids : kids.filter((k) => typeof k !== 'string' || k.trim() !== '');
		const edge = (k: unknown) => k === undefined || (Array.isArray(k) && LINE_ENDS.has(k[0] as string));
		const shown = kept.map((k, i) => {
			if (typeof k !== 'string' || pre) return k;
			let s = k.replace(/\s+/g, ' ');
			if (edge(kept[i - 1])) s = s.trimStart();
			if (edge(kept[i + 1])) s = s.trimEnd();
			return s;
		});
		return [node[0], node[1], ...shown.filter((k) => k !== '')];
	};
	return tidy(root);
}

describe('user messages rendered by the server', () => {
	const marked = new Marked(MARKED_OPTIONS);
	const page = (text: string) => tree(marked.parse(text, { async: false }) as string);

	it.each(cases.filter((c) => c.html !== null).map((c) => [c.text, c.html!]))('%j shows as the page shows it', (text, html) => {
		expect(tree(html)).toEqual(page(text));
	});

	it('the saved table holds texts the page renders differently, which get no HTML', () => {
		const left = cases.filter((c) => c.html === null);
		expect(left.length).toBeGreaterThan(5);
		expect(cases.length - left.length).toBeGreaterThan(left.length);
	});
});
