import { describe, expect, it } from 'vitest';
import { approvalAgentName, approvalFrame, describeApproval } from '../src/lib/chat/approval';
import { askOptions } from '../src/lib/chat/ask';
import { artifactsToMedia } from '../src/lib/chat/artifacts';
import { mentionCandidates, splitMentions } from '../src/lib/chat/mentions';
import { isSessionCommand, slashMatches } from '../src/lib/chat/slash';
import { formatDuration } from '../src/lib/chat/time';
import { opensInPlace, producedFile, toolPhrase } from '../src/lib/chat/tools';
import { clampPanelWidth, collectDocuments, initialPanelWidth, previewKind } from '../src/lib/chat/workpanel';
import { tablePreview } from '../src/lib/csv';
import { plainTitle } from '../src/lib/chat/title';
import { pickLocale } from '../src/lib/i18n';
import { agentOfSession, filterPalette, messageEntry, moveSelection } from '../src/lib/palette';
import { gateFor } from '../src/lib/readiness';
import { readScale, readThemeMode, themeAttribute } from '../src/lib/theme';
import { interpretUpload } from '../src/lib/upload';

describe('locale pick', () => {
	it.each([
		[null, 'pt-BR', 'pt-BR'],
		[null, 'pt-PT', 'pt-BR'],
		[null, 'fr-CA', 'fr'],
		[null, 'zh-HK', 'zh-CN'],
		[null, 'sw', 'en'],
		[null, '', 'en'],
		['de', 'fr', 'de']
	])('stored %s, browser %s -> %s', (stored, lang, code) => {
		expect(pickLocale(stored, lang)).toBe(code);
	});
});

describe('theme and scale', () => {
	it.each([
		['dark', null, 'dark'],
		[null, 'dark', 'dark'],
		[null, 'clean', 'light'],
		[null, 'light', 'light'],
		['system', 'dark', 'system'],
		[null, null, 'system'],
		['bogus', 'dark', 'system']
	])('mode %s, older key %s -> %s', (mode, legacy, out) => {
		expect(readThemeMode(mode, legacy)).toBe(out);
	});
	it('system follows the colour scheme; light is "clean"', () => {
		expect(themeAttribute('system', true)).toBe('dark');
		expect(themeAttribute('system', false)).toBe('clean');
		expect(themeAttribute('light', true)).toBe('clean');
	});
	it.each([
		['0.9', 0.9],
		['1.25', 1.25],
		['1.5', 1],
		[null, 1],
		['', 1]
	])('scale %s -> %s', (v, n) => {
		expect(readScale(v)).toBe(n);
	});
});

describe('start-up gate', () => {
	it.each([
		['/chat-embed/assistant', 'connecting', null, 'embed'],
		['/', 'connecting', null, 'waiting'],
		['/', 'waiting', null, 'waiting'],
		['/', 'ready', null, 'spinner'],
		['/onboarding', 'ready', false, 'onboarding'],
		['/terms', 'ready', false, 'onboarding'],
		['/terms', 'ready', true, 'frame'],
		['/assistant/threads', 'ready', true, 'frame'],
		['/assistant/threads', 'ready', false, 'to-onboarding']
	] as const)('%s %s %s -> %s', (path, phase, onboarded, gate) => {
		expect(gateFor(path, { phase, onboarded })).toBe(gate);
	});
});

describe('upload answers', () => {
	it('parses a 2xx answer and names the failures', () => {
		expect(interpretUpload(200, '{"fileId":"f1"}')).toEqual({ fileId: 'f1' });
		expect(() => interpretUpload(201, 'oops')).toThrow('Invalid upload response');
		expect(() => interpretUpload(413, '')).toThrow('Upload failed: 413');
	});
});

describe('approval dialog', () => {
	it('describes a plugin operation with its title, headline and rows', () => {
		const v = describeApproval('plugin', {
			operation: 'quickbooks.billpayment.create',
			display: 'Pay ACME',
			input: { vendorId: 'v1', idempotencyKey: 'k', amountCents: 123456, memo: 'March', urgent: true, extra: null, nested: { a: 1 } }
		});
		expect(v.title).toBe('Create bill payment');
		expect(v.headline).toBe('Pay ACME');
		expect(v.rows).toEqual([
			{ label: 'Amount', value: '$1234.56' },
			{ label: 'Memo', value: 'March' },
			{ label: 'Urgent', value: 'Yes' }
		]);
	});
	it.each([
		['plugin', { operation: 'crm.opportunity.status' }, 'Change status of deal'],
		['plugin', { operation: 'x.po.archive' }, 'Archive purchase order'],
		['os', { resource: 'shell', command: 'rm -rf build' }, 'Run Shell Command'],
		['bash', { action: 'exec', command: 'ls' }, 'Run Shell Command'],
		['files', { resource: 'file', action: 'edit', path: '/a' }, 'Write File'],
		['web', { url: 'https://a.example' }, 'HTTP Request'],
		['desktop', { path: '/b' }, 'desktop'],
		['mcp__everything__echo', { message: 'hi' }, 'Use echo from everything'],
		['mcp__my_files__read_text_file', { path: '/c' }, 'Use read text file from my files'],
		['mcp__broken', {}, 'mcp__broken']
	])('%s %j -> %s', (tool, input, title) => {
		expect(describeApproval(tool, input).title).toBe(title);
	});
	it('names the employee from the event, the session key, or falls back', () => {
		const agents = [{ id: 'sales', name: 'Sam' }];
		expect(approvalAgentName({ agentName: 'Ann' }, agents)).toBe('Ann');
		expect(approvalAgentName({ session_id: 'agent:sales:thread:1' }, agents)).toBe('Sam');
		expect(approvalAgentName({ session_id: 'agent:ghost:web' }, agents)).toBe('Your agent');
	});
	it.each([
		['once', { request_id: 'r', approved: true, always: false }],
		['always', { request_id: 'r', approved: true, always: true }],
		['deny', { request_id: 'r', approved: false, always: false }]
	] as const)('%s', (d, frame) => {
		expect(approvalFrame('r', d)).toEqual(frame);
	});
});

describe('ask options', () => {
	it('defaults to Yes and No; reads strings, objects and multi-select', () => {
		expect(askOptions([])).toEqual({ options: [{ label: 'Yes' }, { label: 'No' }], multi: false });
		expect(askOptions([{ type: 'checkbox', options: ['A', { label: 'B', recommended: true }] }, { options: ['ignored'] }])).toEqual({
			options: [{ label: 'A' }, { label: 'B', description: undefined, recommended: true }],
			multi: true
		});
		expect(askOptions([{ multiSelect: true, options: [] }]).multi).toBe(true);
	});

	it.each<[string, unknown[], { options: unknown[]; multi: boolean }]>([
		['a first widget that is not an object', [null, { options: ['A'] }], { options: [{ label: 'Yes' }, { label: 'No' }], multi: false }],
		['a first widget that is a list', [['A']], { options: [{ label: 'Yes' }, { label: 'No' }], multi: false }],
		['options that are not a list', [{ options: 'A' }], { options: [{ label: 'Yes' }, { label: 'No' }], multi: false }],
		[
			'entries without a text label, which are left out',
			[{ options: [null, 5, { label: 5 }, { description: 'd' }, { label: 'B', description: 'why', recommended: 1 }] }],
			{ options: [{ label: 'B', description: 'why', recommended: true }], multi: false }
		],
		['only true as multiSelect', [{ multiSelect: 'yes', options: ['A'] }], { options: [{ label: 'A' }], multi: false }]
	])('%s', (_, widgets, parsed) => {
		expect(askOptions(widgets)).toEqual(parsed);
	});
});

describe('composer helpers', () => {
	const all = ['Assistant', 'Ana', 'Bob', 'Banana', 'Cara', 'Dan', 'Elsa', 'Fran', 'Gian', 'Hana', 'Ivana'].map((n, i) => ({
		id: i === 0 ? 'assistant' : n.toLowerCase(),
		name: n,
		role: '',
		initial: n[0],
		status: 'online' as const,
		color: '',
		isApp: false
	}));
	it('mentions match a substring, leave out the view itself, at most 8', () => {
		expect(mentionCandidates(all, 'assistant', 'AN').map((e) => e.name)).toEqual(['Ana', 'Banana', 'Dan', 'Fran', 'Gian', 'Hana', 'Ivana']);
		expect(mentionCandidates(all, 'assistant', '')).toHaveLength(8);
	});
	it('splits received mentions into chips, unknown ids too', () => {
		expect(splitMentions('Ask <@bob> and <@ghost>.', all)).toEqual([
			{ text: 'Ask ' },
			{ mention: 'bob', name: 'Bob', initial: 'B' },
			{ text: ' and ' },
			{ mention: 'ghost', name: null, initial: '?' },
			{ text: '.' }
		]);
	});
	it.each([
		['/', ['/new', '/clear', '/compact', '/model', '/help', '/status']],
		['/c', ['/clear', '/compact']],
		['/M', ['/model']],
		['/model gpt', null],
		['hello', null]
	])('slash list for %j', (text, names) => {
		const m = slashMatches(text);
		expect(m === null ? null : m.map((c) => c.name)).toEqual(names);
	});
});

describe('small formats', () => {
	it.each([
		[0, '0s'],
		[59_999, '59s'],
		[60_000, '1m 0s'],
		[125_400, '2m 5s']
	])('duration %i', (ms, text) => {
		expect(formatDuration(ms)).toBe(text);
	});
	it.each([
		['bash', 'running a command'],
		['kinn', 'sending a message'],
		['os', 'checking the workspace'],
		['toString', 'working'],
		['unknown', 'working']
	])('phrase of %s', (tool, phrase) => {
		expect(toolPhrase(tool)).toBe(phrase);
	});
});

describe('produced files', () => {
	it('a tool result names the file it wrote by its id; anything else is no file', () => {
		const id = '0123456789abcdef0123456789abcdef';
		expect(producedFile({ kind: 'produced_file', file: { id, name: 'notes.docx' }, file_path: '/x/notes.docx' })).toEqual({ id, name: 'notes.docx' });
		expect(producedFile({ kind: 'produced_file', file: { id } })).toEqual({ id, name: 'file' });
		for (const payload of [undefined, { file_path: '/x/notes.docx' }, { kind: 'produced_file', file: { id: '../../etc/passwd' } }, { kind: 'search_results', file: { id } }]) {
			expect(producedFile(payload as Record<string, unknown> | undefined)).toBeNull();
		}
		expect([opensInPlace('a.pdf'), opensInPlace('b.PNG'), opensInPlace('c.docx'), opensInPlace('d.html')]).toEqual([true, true, false, false]);
	});
});

describe('artifacts', () => {
	it.each([
		['a/b/photo.JPG', 'attachment', 'image/jpeg'],
		['clip.mov', 'attachment', 'video/quicktime'],
		['data.xlsx', 'table', ''],
		['deck.pptx', 'slides', ''],
		['main.rs', 'code', ''],
		['notes.txt', 'document', '']
	])('%s', (path, kind, mime) => {
		const m = artifactsToMedia([path]);
		if (kind === 'attachment') expect(m.attachments[0].mimeType).toBe(mime);
		else expect(m.workItems[0].kind).toBe(kind);
	});
	it('skips objects without a documentId or url, and keeps the object kind', () => {
		const m = artifactsToMedia([{ url: '/x.md' }, { documentId: 'd', url: '' }, { documentId: 'd', url: '/s.csv', kind: 'report' }, '']);
		expect(m.workItems.map((w) => [w.kind, w.title, w.version])).toEqual([['report', 's.csv', 1]]);
	});
});

describe('work panel', () => {
	it('lists each document once with versions in ascending order', () => {
		const w = (documentId: string, version: number) => ({
			id: `${documentId}${version}`,
			documentId,
			title: 't',
			kind: 'document',
			version,
			url: `/${version}`
		});
		const docs = collectDocuments([
			{ kind: 'assistant', id: 'a', content: '', time: '', streaming: false, tools: [], attachments: [], workItems: [w('d', 2)], agentId: '' },
			{ kind: 'user', id: 'u', content: '', time: '' },
			{ kind: 'assistant', id: 'b', content: '', time: '', streaming: false, tools: [], attachments: [], workItems: [w('d', 1), w('e', 1)], agentId: '' }
		]);
		expect(docs.map((d) => [d.documentId, d.versions.map((v) => v.version), d.latest.version])).toEqual([
			['d', [1, 2], 2],
			['e', [1], 1]
		]);
	});
	it.each([
		['a.md', 'markdown'],
		['a.html', 'html'],
		['a.py', 'code'],
		['a.log', 'code'],
		['a.tsv', 'csv'],
		['a.xlsx', 'spreadsheet'],
		['a.pdf', 'pdf'],
		['a.pptx', 'pptx'],
		['a.webp', 'image'],
		['a.mp4', 'video'],
		['a.zip', 'other']
	])('%s previews as %s', (name, kind) => {
		expect(previewKind(name)).toBe(kind);
	});
	it('opens at half the width, at least 360, and keeps 400 for the chat', () => {
		expect(initialPanelWidth(1440)).toBe(720);
		expect(initialPanelWidth(800)).toBe(400);
		expect(clampPanelWidth(100, 1440)).toBe(220);
		expect(clampPanelWidth(1300, 1440)).toBe(1040);
	});
	it('a CSV of 1,000 data rows shows 500 of them and counts all', () => {
		const csv = ['a,b', ...Array.from({ length: 1000 }, (_, i) => `${i},"x, ""y"""`)].join('\n') + '\n';
		const t = tablePreview(csv);
		expect(t.header).toEqual(['a', 'b']);
		expect(t.rows).toHaveLength(500);
		expect(t.total).toBe(1000);
		expect(t.rows[0]).toEqual(['0', 'x, "y"']);
	});
});

describe('command palette', () => {
	it('opens a found message in the chat of its agent', () => {
		expect(agentOfSession('agent:ada:thread:1234')).toBe('ada');
		expect(agentOfSession('main')).toBeNull();
		const chats = new Map([['c1', { agentId: 'ada', title: 'Trip plans' }]]);
		const long = 'x'.repeat(100) + ' the Lisbon flight ' + 'y'.repeat(100);
		const e = messageEntry({ id: 'm1', chatId: 'c1', content: long }, 'lisbon', chats);
		expect(e).toMatchObject({ category: 'Messages', href: '/ada/threads/c1', description: 'Trip plans' });
		expect(e.label).toContain('Lisbon flight');
		expect(e.label.startsWith('…') && e.label.endsWith('…')).toBe(true);
		expect(messageEntry({ id: 'm2', chatId: 'c9', content: 'hi' }, 'hi', chats).href).toBe('/assistant/threads/c9');
	});

	it('matches label, description or category case-insensitively, and wraps the selection', () => {
		expect(filterPalette('THEME').map((e) => e.label)).toEqual(['Profile & theme']);
		expect(filterPalette('browse').map((e) => e.category)).toContain('Marketplace');
		expect(filterPalette('zzz')).toEqual([]);
		expect(filterPalette('')).toHaveLength(28);
	expect(filterPalette('commander')).toMatchObject([{ category: 'Navigation', href: '/commander' }]);
		// The words a new user tries first find the settings and the provider page.
		expect(filterPalette('settings').map((e) => e.label)).toContain('Permissions');
		expect(filterPalette('provider').map((e) => e.href)).toEqual(['/settings/providers']);
		expect(filterPalette('memory').map((e) => e.href)).toContain('/assistant/settings/memory');
		expect(filterPalette('new chat').map((e) => e.href)).toEqual(['/assistant/threads']);
		expect(filterPalette('dark').map((e) => e.href)).toEqual(['/settings/profile']);
		expect(filterPalette('mcp').map((e) => e.href)).toEqual(['/settings/mcp', '/marketplace?kind=connectors']);
		expect(moveSelection(0, -1, 5)).toBe(4);
		expect(moveSelection(4, 1, 5)).toBe(0);
	});
});

import { saveArtifactArgs } from '../src/lib/shell';
describe('save artifact arguments', () => {
	it.each([
		['/api/v1/files/out/My%20Report.pdf?v=2', undefined, 'out/My Report.pdf', 'My Report.pdf'],
		['http://h/x/y/plain.txt', 'offered.txt', 'plain.txt', 'offered.txt']
	])('%s', (href, name, rel, save) => {
		expect(saveArtifactArgs(href, name)).toEqual({ relPath: rel, saveName: save });
	});
});

import { composerMarkdown } from '../src/lib/composer';
describe('composer text to Markdown', () => {
	const text = (t: string) => ({ nodeType: 3, nodeName: '#text', textContent: t, childNodes: [] });
	const el = (name: string, children: any[], attrs: Record<string, string> = {}) => ({
		nodeType: 1,
		nodeName: name,
		textContent: null,
		childNodes: children,
		getAttribute: (n: string) => attrs[n] ?? null
	});
	it('keeps line breaks, emphasis, lists and mentions', () => {
		const root = el('DIV', [
			text('Hi '),
			el('SPAN', [text('@Wren')], { 'data-agent': 'writer' }),
			text(', please '),
			el('B', [text('draft ')]),
			text('it.'),
			el('DIV', [el('I', [text('soon')])]),
			el('UL', [el('LI', [text('one')]), el('LI', [text('two')])]),
			el('DIV', [el('BR', [])]),
			el('DIV', [text('end')])
		]);
		expect(composerMarkdown(root)).toBe('Hi <@writer>, please **draft** it.\n_soon_\n- one\n- two\n\nend');
	});
});

describe('chat titles', () => {
	it.each([
		['**Weekly report** draft', 'Weekly report draft'],
		['__Plan__ for *Monday*', 'Plan for Monday'],
		['# Heading title', 'Heading title'],
		['> quoted', 'quoted'],
		['Fix `build.sh` step', 'Fix build.sh step'],
		['See [the docs](http://x/y)', 'See the docs'],
		['~~old~~ new', 'old new'],
		['snake_case_name stays', 'snake_case_name stays'],
		['2 * 3 * 4', '2 * 3 * 4'],
		['  spaced\n  out  ', 'spaced out'],
		['Plain title', 'Plain title']
	])('%j reads %j', (raw, plain) => {
		expect(plainTitle(raw)).toBe(plain);
	});
});

describe('session commands the server answers', () => {
	it.each([
		['/help', true],
		['/STATUS', true],
		['/model fake-model', true],
		['/new please', true],
		['/models', false],
		['/unknown', false],
		[' /help', false],
		['help', false],
		['/ help', false]
	])('%j: %s', (text, yes) => {
		expect(isSessionCommand(text)).toBe(yes);
	});
});
