// Every text a page shows, and every aria-label, title, placeholder and alt
// text, comes from t() with a key of the English bundle: a literal text in the
// markup of a .svelte file fails here, with its file and line.

import { describe, expect, it } from 'vitest';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const SRC = join(__dirname, '..', 'src');

function svelteFiles(dir: string): string[] {
	return readdirSync(dir).flatMap((name) => {
		const p = join(dir, name);
		if (statSync(p).isDirectory()) return svelteFiles(p);
		return p.endsWith('.svelte') ? [p] : [];
	});
}

/** The markup with scripts, styles, comments and {…} expressions blanked out, line breaks kept. */
export function markupOnly(source: string): string {
	const blank = (s: string) => s.replace(/[^\n]/g, ' ');
	let out = source.replace(/<script[\s\S]*?<\/script>|<style[\s\S]*?<\/style>|<!--[\s\S]*?-->/g, blank);
	let result = '';
	let depth = 0;
	let quote: string | null = null;
	for (const ch of out) {
		if (depth > 0) {
			if (quote) {
				if (ch === quote) quote = null;
			} else if (ch === "'" || ch === '"' || ch === '`') quote = ch;
			else if (ch === '{') depth++;
			else if (ch === '}') depth--;
			result += ch === '\n' ? '\n' : ' ';
			continue;
		}
		if (ch === '{') {
			depth = 1;
			result += ' ';
			continue;
		}
		result += ch;
	}
	out = result;
	return out;
}

const WORD = /\p{L}{2,}/u;
const ATTRS = /\s(aria-label|title|placeholder|alt|aria-description)\s*=\s*"([^"]*)"/g;

/** Literal texts of one file: text between tags, and the named attributes, that hold a word. */
export function literalTexts(source: string): { line: number; text: string }[] {
	const m = markupOnly(source);
	const found: { line: number; text: string }[] = [];
	const lineOf = (i: number) => m.slice(0, i).split('\n').length;
	// Attributes first, then blank the tags out so only text nodes remain.
	for (const a of m.matchAll(ATTRS)) if (WORD.test(a[2])) found.push({ line: lineOf(a.index ?? 0), text: `${a[1]}="${a[2].trim()}"` });
	const textOnly = m.replace(/<[^>]*>/g, (tag) => tag.replace(/[^\n]/g, ' ')).replace(/&#?\w+;/g, (e) => ' '.repeat(e.length));
	for (const s of textOnly.matchAll(/[^\s][^\n]*/g)) {
		const text = s[0].trim();
		if (WORD.test(text)) found.push({ line: lineOf(s.index ?? 0), text });
	}
	return found;
}

describe('the literal text check', () => {
	it.each([
		['<p>Hello there</p>', ['Hello there']],
		['<button aria-label="Close">{t("x")}</button>', ['aria-label="Close"']],
		['<input placeholder={t("a")} title="Search" />', ['title="Search"']],
		['<p>{t("a")} · {count}</p>', []],
		['<script>const x = "<p>Not markup</p>";</script><p>{t("k")}</p>', []],
		['<style>.a::after { content: "Words"; }</style>', []],
		['<!-- A comment --><span>{@html x}</span>', []],
		['<p>{cond ? "A literal" : t("b")}</p>', []],
		['<div class="row wide" data-tour="chat"></div>', []],
		['<span>&nbsp;</span>', []],
		['<p>\n\t{t("a")}\n\tand more\n</p>', ['and more']]
	])('%s', (source, want) => {
		expect(literalTexts(source).map((f) => f.text)).toEqual(want);
	});
});

describe('pages and components', () => {
	it('show no literal text in their markup', () => {
		const offenders = svelteFiles(SRC).flatMap((file) =>
			literalTexts(readFileSync(file, 'utf8')).map((f) => `${relative(SRC, file)}:${f.line}: ${f.text}`)
		);
		expect(offenders).toEqual([]);
	});
});
