import { describe, expect, it } from 'vitest';
import { endingRunError, historyToItems, needsRenderer, type StoredMessage } from '../src/lib/chat/history';
import type { AssistantItem } from '../src/lib/chat/types';

const at = (ms: number) => `t${ms / 1000}`;

function assistant(over: Partial<StoredMessage>): StoredMessage {
	return { id: 'm2', role: 'assistant', content: 'Answer', createdAt: 100, ...over };
}

describe('history to bubbles', () => {
	it("a user's bubble shows what was sent: the text behind a large-input note, and the images", () => {
		const meta = {
			large_input: { file_path: '/d/files/large_inputs/x.txt', original_chars: 30000, sent_text: 'The whole long text' },
			images: [{ data: 'iVBORw0KGgo=', media_type: 'image/png' }, { data: 'x', media_type: 'text/html' }, { media_type: 'image/png' }]
		};
		const [item] = historyToItems(
			[{ id: 'u1', role: 'user', content: '[This message contained a large prose document …]', createdAt: 5, metadata: JSON.stringify(meta) }],
			at
		) as any[];
		expect(item.content).toBe('The whole long text');
		expect(item.attachments).toEqual([{ fileId: '', filename: 'image-1', mimeType: 'image/png', size: 0, url: 'data:image/png;base64,iVBORw0KGgo=' }]);
		const [plain] = historyToItems([{ id: 'u2', role: 'user', content: 'Hi', createdAt: 5 }], at) as any[];
		expect(plain).toEqual({ kind: 'user', id: 'u2', content: 'Hi', time: 't5' });
	});

	it("a user's bubble keeps the server's HTML of its text, not of a large-input note", () => {
		const meta = { large_input: { sent_text: 'The whole long text' } };
		const items = historyToItems(
			[
				{ id: 'u1', role: 'user', content: '**Hi**', html: '<p><strong>Hi</strong></p>\n', createdAt: 5 },
				{ id: 'u2', role: 'user', content: '[a note]', html: '<p>[a note]</p>\n', createdAt: 6, metadata: JSON.stringify(meta) }
			],
			at
		) as any[];
		expect(items.map((i) => [i.content, i.html])).toEqual([
			['**Hi**', '<p><strong>Hi</strong></p>\n'],
			['The whole long text', undefined]
		]);
	});

	it("the Markdown renderer is needed only for a text shown without the server's HTML", () => {
		const user = (content: string, html?: string) => ({ id: content, role: 'user', content, createdAt: 1, html });
		expect(needsRenderer(historyToItems([user('a', '<p>a</p>'), assistant({ html: '<p>Answer</p>' }), assistant({ id: 'm3', content: '' })], at))).toBe(false);
		expect(needsRenderer(historyToItems([user('a', '<p>a</p>'), user('<b>b</b>')], at))).toBe(true);
		expect(needsRenderer(historyToItems([assistant({})], at))).toBe(true);
	});

	it('an answer the user stopped keeps its stopped mark, on its last bubble only', () => {
		const meta = {
			toolCalls: [{ id: 'c1', name: 'bash', input: '{}' }],
			contentBlocks: [
				{ type: 'text', text: 'Looking' },
				{ type: 'tool', toolCallIndex: 0 },
				{ type: 'text', text: 'Half' }
			],
			stopped: true
		};
		const items = historyToItems([assistant({ metadata: JSON.stringify(meta) }), assistant({ id: 'm3', content: 'Whole' })], at) as AssistantItem[];
		expect(items.map((i) => [i.content, i.stopped])).toEqual([
			['Looking', undefined],
			['Half', true],
			['Whole', undefined]
		]);
	});

	it('walks content blocks: text, tool, text gives two bubbles', () => {
		const meta = {
			toolCalls: [{ id: 'c1', name: 'bash', input: '{"command":"ls"}', status: 'complete' }],
			contentBlocks: [
				{ type: 'text', text: 'Looking' },
				{ type: 'tool', toolCallIndex: 0 },
				{ type: 'text', text: 'Found it' }
			]
		};
		const items = historyToItems(
			[
				{ id: 'm1', role: 'user', content: 'List files', createdAt: 99 },
				assistant({ metadata: JSON.stringify(meta), html: '<p>Answer</p>' }),
				{ id: 'm3', role: 'tool', content: '', toolResults: JSON.stringify([{ tool_call_id: 'c1', content: 'a.txt', is_error: false }]) }
			],
			at
		);
		expect(items.map((i) => i.kind)).toEqual(['user', 'assistant', 'assistant']);
		const [, first, second] = items as any[];
		expect(first).toMatchObject({ id: 'm2-0', content: 'Looking', time: 't100', streaming: false });
		expect(first.tools).toEqual([expect.objectContaining({ toolId: 'c1', name: 'bash', status: 'success', response: 'a.txt', request: { command: 'ls' } })]);
		expect(second).toMatchObject({ id: 'm2-1', content: 'Found it', tools: [] });
		expect(first.html).toBeUndefined();
		expect(second.html).toBeUndefined();
	});

	it('appends consecutive text blocks with a newline and puts a leading tool into an empty bubble', () => {
		const meta = {
			toolCalls: [
				{ id: 'a', name: 'read', input: {}, status: 'error' },
				{ id: 'b', name: 'grep', input: {}, status: 'complete' }
			],
			contentBlocks: [
				{ type: 'tool', toolCallIndex: 0 },
				{ type: 'text', text: 'one' },
				{ type: 'text', text: 'two' },
				{ type: 'tool', toolCallIndex: 1 }
			]
		};
		const items = historyToItems([assistant({ metadata: meta as any })], at) as any[];
		expect(items).toHaveLength(2);
		expect(items[0].content).toBe('');
		expect(items[0].tools.map((t: any) => [t.toolId, t.status])).toEqual([['a', 'error']]);
		expect(items[1].content).toBe('one\ntwo');
		expect(items[1].tools.map((t: any) => t.toolId)).toEqual(['b']);
	});

	// A tool block picks its call by index as the stored JSON gives it; the server writes numbers.
	it.each<[unknown, string[]]>([
		[1, ['b']],
		['1', ['b']],
		[0, ['a']],
		[2, []],
		[-1, []],
		[1.5, []],
		['01', []],
		['', []],
		[null, []],
		[undefined, []],
		[true, []]
	])('a tool block with toolCallIndex %j shows the calls %j', (toolCallIndex, ids) => {
		const meta = {
			toolCalls: [
				{ id: 'a', name: 'read' },
				{ id: 'b', name: 'grep' }
			],
			contentBlocks: [
				{ type: 'text', text: 'x' },
				{ type: 'tool', toolCallIndex }
			]
		};
		const items = historyToItems([assistant({ metadata: meta })], at) as AssistantItem[];
		expect(items.flatMap((i) => i.tools.map((t) => t.toolId))).toEqual(ids);
	});

	it('with toolCalls alone one bubble holds the content and every card', () => {
		const items = historyToItems(
			[
				assistant({
					metadata: JSON.stringify({
						toolCalls: [
							{ id: 'x', name: 'web' },
							{ id: 'y', name: 'os' }
						]
					})
				})
			],
			at
		) as any[];
		expect(items).toHaveLength(1);
		expect(items[0].content).toBe('Answer');
		expect(items[0].tools.map((t: any) => t.toolId)).toEqual(['x', 'y']);
	});

	it("uses the server's html for one bubble holding the whole text, with or without cards", () => {
		const calls = JSON.stringify([{ id: 'c', name: 'read', input: {} }]);
		const blocks = (text: string) =>
			JSON.stringify({
				toolCalls: JSON.parse(calls),
				contentBlocks: [
					{ type: 'text', text },
					{ type: 'tool', toolCallIndex: 0 }
				]
			});
		const cases: [string, Partial<StoredMessage>, string | undefined][] = [
			['plain', { html: '<p>Answer</p>' }, '<p>Answer</p>'],
			['cards from the row', { html: '<p>Answer</p>', toolCalls: calls }, '<p>Answer</p>'],
			['cards from content blocks', { html: '<p>Answer</p>', metadata: blocks('Answer') }, '<p>Answer</p>'],
			['a block of other text', { html: '<p>Answer</p>', metadata: blocks('Other') }, undefined],
			['no html', { toolCalls: calls }, undefined]
		];
		for (const [what, over, html] of cases) {
			const items = historyToItems([assistant(over)], at) as any[];
			expect(items, what).toHaveLength(1);
			expect(items[0].html, what).toBe(html);
		}
	});

	it('skips hidden messages and tool and system rows', () => {
		const items = historyToItems(
			[
				{ id: 'h', role: 'user', content: 'secret', metadata: '{"hidden":true}' },
				{ id: 's', role: 'system', content: 'sys' },
				{ id: 't', role: 'tool', content: 'out' }
			],
			at
		);
		expect(items).toEqual([]);
	});

	it('puts artifacts on the last bubble and a payload with a kind on its card', () => {
		const meta = {
			toolCalls: [{ id: 'c', name: 'write', input: '{}', status: 'complete' }],
			contentBlocks: [{ type: 'tool', toolCallIndex: 0 }, { type: 'text' }],
			artifacts: ['out/chart.png', { documentId: 'd1', url: '/api/v1/files/report.md', filename: 'report.md', version: 2 }]
		};
		const items = historyToItems(
			[
				assistant({ metadata: meta as any }),
				{ id: 'r', role: 'tool', content: '', toolResults: [{ tool_call_id: 'c', content: { ok: 1 }, payload: { kind: 'file', path: 'x' } }] }
			],
			at
		) as any[];
		expect(items[0].tools[0].response).toBe('{\n  "ok": 1\n}');
		expect(items[0].tools[0].payload).toEqual({ kind: 'file', path: 'x' });
		expect(items[0].attachments).toEqual([]);
		expect(items[1].content).toBe('Answer');
		expect(items[1].attachments).toEqual([{ fileId: '', filename: 'chart.png', mimeType: 'image/png', size: 0, url: '/api/v1/files/out/chart.png' }]);
		expect(items[1].workItems).toEqual([{ id: 'd1@2', documentId: 'd1', title: 'report.md', kind: 'document', version: 2, url: '/api/v1/files/report.md' }]);
	});

	it('labels stored cards from their tool and input', () => {
		const calls = [
			{ id: '1', name: 'plugin', input: { resource: 'gmail', command: 'send --to x' } },
			{ id: '2', name: 'plugin', input: { command: 'send' } },
			{ id: '3', name: 'app', input: { action: 'open', app: 'notes' } },
			{ id: '4', name: 'agent', input: { resource: 'task', action: 'spawn', prompt: 'p'.repeat(61) } },
			{ id: '5', name: 'agent', input: { resource: 'task', action: 'spawn' } },
			{ id: '6', name: 'os', input: { resource: 'calendar', action: 'list' } },
			{ id: '7', name: 'skill', input: { action: 'run' } },
			{ id: '8', name: 'bash', input: 'not json' }
		];
		const items = historyToItems([assistant({ metadata: { toolCalls: calls } as any })], at) as any[];
		expect(items[0].tools.map((t: any) => t.label)).toEqual([
			'gmail: send',
			'plugin',
			'open notes',
			'p'.repeat(57) + '...',
			'spawning sub-agent',
			'calendar: list',
			'run',
			'bash'
		]);
		expect(items[0].tools[7].request).toEqual({});
	});

	it('shows the error a run ended with as the chat error, never as a bubble', () => {
		const failed = assistant({ id: 'e1', content: 'Agent error: connection refused', metadata: { runError: true } as any });
		const question: StoredMessage = { id: 'm1', role: 'user', content: 'Hello?', createdAt: 99 };
		expect(historyToItems([question, failed], at).map((i) => i.kind)).toEqual(['user']);
		expect(endingRunError([question, failed])).toBe('Agent error: connection refused');
		// A hidden row after it changes nothing; anything said after it ends it.
		expect(endingRunError([question, failed, { id: 'h', role: 'assistant', content: 'x', metadata: '{"hidden":true}' }])).toBe(
			'Agent error: connection refused'
		);
		expect(endingRunError([question, failed, { id: 'm3', role: 'user', content: 'Again' }])).toBeNull();
		expect(endingRunError([question, assistant({})])).toBeNull();
		expect(endingRunError([])).toBeNull();
	});
});
