// A small highlighter for the work panel's code preview: comments, strings,
// numbers and keywords, chosen by file extension. Output is escaped HTML.

const KEYWORDS: Record<string, string[]> = {
	js: ['const', 'let', 'var', 'function', 'return', 'if', 'else', 'for', 'while', 'import', 'from', 'export', 'default', 'class', 'new', 'async', 'await', 'try', 'catch', 'throw', 'typeof', 'null', 'undefined', 'true', 'false', 'this', 'of', 'in', 'switch', 'case', 'break', 'interface', 'type', 'extends'],
	py: ['def', 'return', 'if', 'elif', 'else', 'for', 'while', 'import', 'from', 'as', 'class', 'with', 'try', 'except', 'raise', 'None', 'True', 'False', 'and', 'or', 'not', 'in', 'is', 'lambda', 'yield', 'pass', 'async', 'await'],
	rs: ['fn', 'let', 'mut', 'pub', 'struct', 'enum', 'impl', 'trait', 'use', 'mod', 'match', 'if', 'else', 'for', 'while', 'loop', 'return', 'self', 'Self', 'true', 'false', 'async', 'await', 'where', 'const', 'static'],
	go: ['func', 'package', 'import', 'var', 'const', 'type', 'struct', 'interface', 'return', 'if', 'else', 'for', 'range', 'go', 'defer', 'chan', 'map', 'nil', 'true', 'false', 'switch', 'case'],
	sh: ['if', 'then', 'else', 'fi', 'for', 'do', 'done', 'while', 'case', 'esac', 'function', 'echo', 'export', 'local', 'return'],
	c: ['int', 'char', 'void', 'return', 'if', 'else', 'for', 'while', 'struct', 'const', 'static', 'include', 'define', 'class', 'public', 'private', 'namespace', 'template', 'auto', 'true', 'false', 'nullptr'],
	sql: ['select', 'from', 'where', 'insert', 'into', 'values', 'update', 'set', 'delete', 'create', 'table', 'join', 'on', 'and', 'or', 'order', 'by', 'group', 'limit', 'as', 'null', 'not'],
	none: []
};

const FAMILY: Record<string, string> = {
	js: 'js', mjs: 'js', cjs: 'js', ts: 'js', tsx: 'js', jsx: 'js', json: 'js', svelte: 'js', java: 'c',
	py: 'py', rb: 'py', rs: 'rs', go: 'go', sh: 'sh', bash: 'sh', c: 'c', h: 'c', cpp: 'c', sql: 'sql',
	css: 'none', yaml: 'sh', yml: 'sh', toml: 'sh', txt: 'none', log: 'none', xml: 'none'
};

function esc(s: string) {
	return s.replace(/[&<>]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' })[c]!);
}

export function highlight(code: string, ext: string): string {
	const family = FAMILY[ext] ?? 'none';
	if (family === 'none' && ext !== 'css') return esc(code);
	const hash = ['py', 'sh'].includes(family);
	const kw = new Set(KEYWORDS[family]);
	const ci = family === 'sql';
	const re = hash
		? /(#[^\n]*)|("(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')|(\b\d+(?:\.\d+)?\b)|([A-Za-z_][\w]*)/g
		: /(\/\/[^\n]*|\/\*[\s\S]*?\*\/|--[^\n]*)|("(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'|`(?:\\.|[^`\\])*`)|(\b\d+(?:\.\d+)?\b)|([A-Za-z_$][\w$]*)/g;
	let out = '';
	let last = 0;
	for (const m of code.matchAll(re)) {
		out += esc(code.slice(last, m.index));
		const [tok, comment, str, num, word] = m;
		if (comment && (family !== 'sql' || comment.startsWith('--') || comment.startsWith('/*'))) out += `<span class="hl-c">${esc(tok)}</span>`;
		else if (str) out += `<span class="hl-s">${esc(tok)}</span>`;
		else if (num) out += `<span class="hl-n">${esc(tok)}</span>`;
		else if (word && kw.has(ci ? word.toLowerCase() : word)) out += `<span class="hl-k">${esc(tok)}</span>`;
		else out += esc(tok);
		last = m.index! + tok.length;
	}
	return out + esc(code.slice(last));
}
