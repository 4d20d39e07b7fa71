import { describe, expect, it } from 'vitest';
import { ChatSession, type SessionHistory } from '../src/lib/chat/session.svelte';
import type { AssistantItem, UserItem } from '../src/lib/chat/types';

const KEY = 'agent:assistant:thread:c1';

function setup(
	opts: {
		sessionKey?: string | null;
		frames?: boolean;
		history?: SessionHistory;
		onSessionReset?: (id: string) => void;
		workingFolder?: string | null;
		onWorkingFolder?: (folder: string | null) => void;
	} = {}
) {
	const handlers = new Map<string, ((d: any) => void)[]>();
	const sent: { type: string; data: any }[] = [];
	const frameQueue: (() => void)[] = [];
	const later: { fn: () => void; ms: number }[] = [];
	let clock = 1000;
	let ids = 0;
	const completed: string[] = [];
	const codes: string[] = [];
	const session = new ChatSession({
		agentId: 'assistant',
		sessionKey: opts.sessionKey === undefined ? KEY : opts.sessionKey,
		socket: {
			on(type, h) {
				const l = handlers.get(type) ?? [];
				l.push(h);
				handlers.set(type, l);
				return () => l.splice(l.indexOf(h), 1);
			},
			send(type, data) {
				sent.push({ type, data });
			}
		},
		now: () => clock,
		timeOf: (ms) => `@${ms}`,
		frame: opts.frames ? (cb) => frameQueue.push(cb) : null,
		later: (fn, ms) => later.push({ fn, ms }),
		uuid: () => `id${++ids}`,
		onComplete: (c) => completed.push(c),
		onInstallCode: (c) => codes.push(c.code),
		history: opts.history,
		onSessionReset: opts.onSessionReset,
		workingFolder: opts.workingFolder,
		onWorkingFolder: opts.onWorkingFolder
	});
	const emit = (type: string, data: any = {}) => (handlers.get(type) ?? []).forEach((h) => h(data));
	const s = () => session.snapshot;
	const bubbles = () => s().items.filter((i) => i.kind === 'assistant') as AssistantItem[];
	const runFrames = () => {
		let n = 0;
		while (frameQueue.length) {
			frameQueue.shift()!();
			n++;
		}
		return n;
	};
	const runOne = () => frameQueue.shift()?.();
	return { session, emit, sent, s, bubbles, runFrames, runOne, later, completed, codes, tick: (ms: number) => (clock += ms), handlers };
}

describe('sending', () => {
	it('appends the user item, enters loading and sends chat with the view fields', () => {
		const t = setup();
		t.session.channel = 'app';
		t.session.send('Hello', { attachments: [{ url: '/f' }], extraPayload: { context: { a: 1 } } });
		expect(t.s().items).toEqual([{ kind: 'user', id: 'id1', content: 'Hello', time: '@1000', attachments: [{ url: '/f' }] }]);
		expect(t.s().isLoading).toBe(true);
		expect(t.sent).toEqual([
			{ type: 'chat', data: { prompt: 'Hello', agent_id: 'assistant', session_id: KEY, channel: 'app', attachments: [{ url: '/f' }], context: { a: 1 } } }
		]);
	});

	it('an install code opens the install flow and is sent trimmed, without loading', () => {
		const t = setup();
		t.session.send('  plug-ab12-cd34 ');
		expect(t.codes).toEqual(['PLUG-AB12-CD34']);
		expect(t.s().isLoading).toBe(false);
		expect(t.sent[0]).toEqual({ type: 'chat', data: { prompt: 'plug-ab12-cd34', agent_id: 'assistant', session_id: KEY } });
	});

	it('a silent send adds no user item', () => {
		const t = setup();
		t.session.send('/new', { silent: true });
		expect(t.s().items).toEqual([]);
	});

	it('stop cancels by session, else by agent, and ends streaming', () => {
		const t = setup();
		t.emit('chat_stream', { session_id: KEY, agentId: 'assistant', content: 'partial' });
		t.session.stop();
		expect(t.sent.at(-1)).toEqual({ type: 'cancel', data: { session_id: KEY } });
		expect(t.bubbles()[0].streaming).toBe(false);
		// The partial answer stays, marked as stopped; an answer that ended by itself is not.
		expect(t.bubbles()[0]).toMatchObject({ content: 'partial', stopped: true });
		expect(t.s().isLoading).toBe(false);
		const done = setup();
		done.emit('chat_stream', { session_id: KEY, agentId: 'assistant', content: 'whole' });
		done.emit('chat_complete', { session_id: KEY });
		expect(done.bubbles()[0].stopped).toBeUndefined();
		const u = setup({ sessionKey: null });
		u.session.stop();
		expect(u.sent.at(-1)).toEqual({ type: 'cancel', data: { agent_id: 'assistant' } });
	});
});

describe('the working folder', () => {
	it('goes with every chat frame of the view until it is cleared, and each change is told once', () => {
		const told: (string | null)[] = [];
		const t = setup({ workingFolder: '/home/u/proj', onWorkingFolder: (f) => told.push(f) });
		expect(t.s().workingFolder).toBe('/home/u/proj');
		t.session.send('Hello');
		t.emit('chat_stream', { session_id: KEY, agentId: 'assistant', content: 'hi' });
		t.emit('chat_complete', { session_id: KEY, agentId: 'assistant', turn_id: 't1' });
		// A retry without a store sends the question again.
		void t.session.redo(t.s().items.length);
		t.session.send('/status');
		t.session.send('plug-ab12-cd34');
		expect(t.sent.map((f) => [f.data.prompt, f.data.working_folder])).toEqual([
			['Hello', '/home/u/proj'],
			['Hello', '/home/u/proj'],
			['/status', '/home/u/proj'],
			['plug-ab12-cd34', '/home/u/proj']
		]);

		t.session.setWorkingFolder('/home/u/other');
		t.session.setWorkingFolder('/home/u/other');
		t.session.send('Next');
		expect(t.sent.at(-1)?.data.working_folder).toBe('/home/u/other');
		t.session.setWorkingFolder(null);
		t.session.send('Last');
		expect(t.sent.at(-1)?.data).not.toHaveProperty('working_folder');
		expect(told).toEqual(['/home/u/other', null]);
		expect(t.s().workingFolder).toBeNull();
	});

	it('a view opened without one sends none', () => {
		const t = setup();
		t.session.send('Hello');
		expect(t.s().workingFolder).toBeNull();
		expect(t.sent[0].data).not.toHaveProperty('working_folder');
	});
});

describe('a stream that breaks off', () => {
	it('ends the bubble at the break, marked, and the retry writes a bubble of its own', () => {
		const t = setup();
		t.session.send('Spell it');
		t.emit('chat_stream', { session_id: KEY, agentId: 'assistant', turn_id: 'r1', content: 'Alpha bravo' });
		t.emit('stream_retry', { session_id: KEY, agentId: 'assistant', turn_id: 'r1', error: 'stream error: connection reset', attempt: 1, kept: true });
		t.emit('chat_stream', { session_id: KEY, agentId: 'assistant', turn_id: 'r1', content: 'charlie' });
		expect(t.bubbles().map((b) => [b.content, b.streaming, b.cut])).toEqual([
			['Alpha bravo', false, { error: 'stream error: connection reset', attempt: 1, kept: true }],
			['charlie', true, undefined]
		]);
		expect(t.s().isLoading).toBe(true);
	});

	it('before any words: no bubble, the activity line says the turn asks again', () => {
		const t = setup();
		t.session.send('Spell it');
		t.emit('stream_retry', { session_id: KEY, agentId: 'assistant', turn_id: 'r1', error: 'stream error: reset', attempt: 2, kept: true });
		expect(t.bubbles()).toEqual([]);
		expect(t.s().activityStatus).toContain('attempt 2');
	});
});

describe('streaming', () => {
	it('lets text in per animation frame and flushes it on completion', () => {
		const t = setup({ frames: true });
		const text = 'The quick brown fox jumps over the lazy dog, twice over.';
		t.emit('chat_stream', { session_id: KEY, agentId: 'assistant', content: text });
		expect(t.s().isLoading).toBe(true);
		expect(t.bubbles()).toHaveLength(0);
		t.runFrames();
		expect(t.bubbles()[0].content).toBe(text);
		t.emit('chat_stream', { session_id: KEY, agentId: 'assistant', chunk: ' More.' });
		t.emit('chat_complete', { session_id: KEY, agentId: 'assistant', artifacts: [] });
		expect(t.bubbles()[0]).toMatchObject({ content: text + ' More.', streaming: false, time: '@1000' });
		expect(t.completed).toEqual([text + ' More.']);
		expect(t.s().isLoading).toBe(false);
	});

	it('moves max(2, len/8) characters per frame', () => {
		const t = setup({ frames: true });
		t.emit('chat_stream', { content: 'x'.repeat(80) });
		t.runOne();
		expect(t.bubbles()[0].content).toHaveLength(10);
		t.runOne();
		expect(t.bubbles()[0].content).toHaveLength(18);
		t.runFrames();
		expect(t.bubbles()[0].content).toHaveLength(80);
	});

	it('ignores done chunks and turns a marker-only chunk into the activity status', () => {
		const t = setup();
		t.emit('chat_stream', { content: 'ignored', done: true });
		t.emit('chat_stream', { content: '\n_Working on your files_\n' });
		expect(t.bubbles()).toHaveLength(0);
		expect(t.s().activityStatus).toBe('Working on your files');
	});

	it('text after tool cards starts a new bubble', () => {
		const t = setup();
		t.emit('chat_stream', { content: 'Let me look.' });
		t.emit('tool_start', { tool_id: 'c1', tool: 'grep', input: '{"pattern":"x"}' });
		t.emit('tool_result', { tool_id: 'c1', result: 'hit' });
		t.emit('chat_stream', { content: 'Found it.' });
		const b = t.bubbles();
		expect(b.map((x) => x.content)).toEqual(['Let me look.', 'Found it.']);
		expect(b[0].tools.map((c) => c.toolId)).toEqual(['c1']);
		expect(b[0].streaming).toBe(false);
		expect(b[1].streaming).toBe(true);
	});

	it('a bubble that ends empty disappears', () => {
		const t = setup({ frames: true });
		t.emit('chat_stream', { content: 'a' });
		t.emit('chat_cancelled', {});
		expect(t.bubbles()[0].content).toBe('a');
		const u = setup();
		u.emit('tool_start', { tool_id: 'x', tool: 'bash' });
		(u.session as any).state.items[0].tools = [];
		u.emit('chat_complete', {});
		expect(u.bubbles()).toHaveLength(0);
	});

	it('another employee streams into its own bubble, named as delegate', () => {
		const t = setup({ sessionKey: null });
		t.session.setAllAgents([{ id: 'writer', name: 'Wren', role: '', initial: 'W', status: 'online', color: '', isApp: false }]);
		t.emit('chat_stream', { agentId: 'assistant', content: 'Asking Wren.' });
		t.emit('chat_stream', { agentId: 'writer', originAgentId: 'assistant', content: 'Draft here.' });
		t.emit('chat_stream', { agentId: 'assistant', content: ' Done.' });
		const b = t.bubbles();
		expect(b.map((x) => [x.content, x.delegateAgentName])).toEqual([
			['Asking Wren. Done.', undefined],
			['Draft here.', 'Wren']
		]);
	});

	it('ignores events of another session', () => {
		const t = setup();
		t.emit('chat_stream', { session_id: 'agent:assistant:thread:other', content: 'nope' });
		t.emit('session_reset', { session_id: 'agent:assistant:thread:other', success: true });
		expect(t.s().items).toEqual([]);
		expect(t.s().isLoading).toBe(false);
	});
});

describe('tool cards', () => {
	it('a running card sets the activity status from the label, else the phrase', () => {
		const t = setup();
		t.emit('tool_start', { tool_id: 'a', tool: 'bash', input: { command: 'ls' } });
		expect(t.s().activityStatus).toBe('running a command');
		t.emit('tool_start', { tool_id: 'b', tool: 'mystery', label: 'Counting beans' });
		expect(t.s().activityStatus).toBe('Counting beans');
		t.emit('tool_start', { tool_id: 'c', tool: 'mystery' });
		expect(t.s().activityStatus).toBe('working');
		expect(t.bubbles()[0].tools[0]).toMatchObject({ status: 'running', request: { command: 'ls' }, startedAt: 1000 });
	});

	it('a result completes the card with its id, with response text, payload and duration', () => {
		const t = setup();
		t.emit('tool_start', { tool_id: 'a', tool: 'read' });
		t.tick(1500);
		t.emit('tool_result', { tool_id: 'a', is_error: true, result: { code: 2 }, outcome: 'failed', payload: { kind: 'file' } });
		expect(t.bubbles()[0].tools[0]).toMatchObject({
			status: 'error',
			response: '{\n  "code": 2\n}',
			outcome: 'failed',
			payload: { kind: 'file' },
			durationMs: 1500
		});
	});

	it('a result without tool_id completes the first running card of the latest bubble that has one', () => {
		const t = setup();
		t.emit('tool_start', { tool_id: 'a', tool: 'read' });
		t.emit('tool_start', { tool_id: 'b', tool: 'grep' });
		t.emit('chat_stream', { content: 'between' });
		t.emit('tool_start', { tool_id: 'c', tool: 'glob' });
		t.emit('tool_result', { tool_id: 'c', result: 'ok' });
		t.emit('tool_result', { result: 'no id' });
		const [first, second] = t.bubbles();
		expect(first.tools.map((c) => [c.toolId, c.status])).toEqual([
			['a', 'success'],
			['b', 'running']
		]);
		expect(second.tools.map((c) => [c.toolId, c.status])).toEqual([['c', 'success']]);
	});

	it('a result with no card adds a finished card named after the tool', () => {
		const t = setup();
		t.emit('tool_result', { tool_id: 'zz', tool_name: 'web', result: 'page' });
		t.emit('tool_result', { tool_id: 'yy', result: 'x' });
		expect(t.bubbles()[0].tools.map((c) => [c.name, c.status, c.response])).toEqual([
			['web', 'success', 'page'],
			['tool', 'success', 'x']
		]);
	});

	it('sub-agent and research progress go to the running card', () => {
		const t = setup();
		t.emit('tool_start', { tool_id: 'a', tool: 'agent' });
		t.emit('subagent_progress', { current_operation: 'reading sources' });
		t.emit('research_progress', { data: { phase: 'verify' } });
		expect(t.bubbles()[0].tools[0]).toMatchObject({ statusText: 'reading sources', research: { phase: 'verify' } });
	});
});

describe('completion, messages and other events', () => {
	it('chat_complete turns artifacts into attachments and work items, creating a bubble for them', () => {
		const t = setup();
		t.emit('chat_complete', {
			artifacts: [
				'shot.PNG',
				'notes/plan.md',
				{ documentId: 'd', url: '/x/page.html', filename: 'page.html' },
				{ documentId: 'd2', url: '/x/page.jsx', filename: 'page.jsx' }
			]
		});
		const [b] = t.bubbles();
		expect(b.attachments.map((a) => a.mimeType)).toEqual(['image/png']);
		expect(b.workItems.map((w) => [w.title, w.kind, w.codeUrl])).toEqual([
			['plan.md', 'document', undefined],
			['page.html', 'document', '/x/page.jsx']
		]);
		expect(b.streaming).toBe(false);
	});

	it('clears token usage 5 s after completion', () => {
		const t = setup();
		t.emit('usage', { input_tokens: 10, output_tokens: 5, cache_read_input_tokens: 2 });
		expect(t.s().tokenUsage).toEqual({ input: 10, output: 5, cacheRead: 2, cacheCreation: 0, overhead: 0 });
		t.emit('chat_complete', {});
		expect(t.later.map((l) => l.ms)).toEqual([5000]);
		t.later[0].fn();
		expect(t.s().tokenUsage).toBeNull();
	});

	it('chat_message replaces the streaming bubble, or appends a finished one', () => {
		const t = setup();
		t.emit('chat_stream', { content: 'draft' });
		t.emit('chat_message', { id: 'srv1', content: 'final', html: '<p>final</p>', createdAt: 1700000000 });
		expect(t.bubbles()[0]).toMatchObject({ content: 'final', html: '<p>final</p>', time: '@1700000000000', streaming: false });
		t.emit('chat_message', { id: 'srv2', text: 'Restored', createdAt: 1700000000123 });
		expect(t.bubbles()[1]).toMatchObject({ id: 'srv2', content: 'Restored', time: '@1700000000123' });
		t.emit('chat_message', { content: '' });
		expect(t.bubbles()).toHaveLength(2);
	});

	it('chat_error ends loading and shows the error, or the default text', () => {
		const t = setup();
		t.session.send('hi');
		t.emit('chat_error', { error: 'provider down' });
		expect(t.s()).toMatchObject({ isLoading: false, chatError: 'provider down' });
		t.emit('chat_error', {});
		expect(t.s().chatError).toBe('Something went wrong.');
	});

	it('session_reset clears only on success', () => {
		const t = setup();
		t.session.send('hi');
		t.emit('session_reset', { success: false });
		expect(t.s().items).toHaveLength(1);
		t.emit('session_reset', { success: true });
		expect(t.s().items).toHaveLength(0);
	});

	it('records asks and their answers; skip sends __skip__', () => {
		const t = setup();
		t.emit('ask_request', { session_id: KEY, request_id: 'r1', prompt: 'Which?', widgets: [{ options: ['A', 'B'] }] });
		t.session.submitAsk('r1', '__skip__');
		expect(t.sent.at(-1)).toEqual({ type: 'ask_response', data: { request_id: 'r1', value: '__skip__' } });
		expect(t.s().items[0]).toMatchObject({ kind: 'ask', requestId: 'r1', response: '__skip__' });
	});

	it('thinking shows the time since the run started', () => {
		const t = setup();
		t.session.send('go');
		t.tick(65_000);
		t.emit('thinking', { content: 'hmm' });
		expect(t.s().items[1]).toMatchObject({ kind: 'thinking', content: 'hmm', duration: '1m 5s' });
	});

	it('redo drops from the index on and asks again with the nearest earlier user text', () => {
		const t = setup();
		t.session.send('first');
		t.emit('chat_message', { content: 'answer one' });
		t.session.send('second');
		t.emit('chat_message', { content: 'answer two' });
		t.session.redo(3);
		expect(t.s().items.map((i: any) => i.content)).toEqual(['first', 'answer one', 'second']);
		expect(t.sent.at(-1)!.data.prompt).toBe('second');
		expect(t.s().isLoading).toBe(true);
	});

	it('edit drops from the index on and sends the new text', () => {
		const t = setup();
		t.session.send('first');
		t.emit('chat_message', { content: 'answer one' });
		t.session.edit(0, 'changed');
		expect(t.s().items.map((i: any) => i.content)).toEqual(['changed']);
		expect(t.sent.at(-1)!.data.prompt).toBe('changed');
	});

	it('new thread clears and asks the server to rotate; destroy removes the handlers', () => {
		const t = setup();
		t.session.send('hi');
		t.session.newThread();
		expect(t.s().items).toEqual([]);
		expect(t.sent.at(-1)).toEqual({ type: 'rotate_chat', data: { session_id: KEY } });
		t.session.destroy();
		expect([...t.handlers.values()].every((l) => l.length === 0)).toBe(true);
	});
});

/** A store of stored messages that records the edits asked of it. */
function fakeHistory(stored: { id: string; role: string; content: string }[], fail?: string) {
	const edits: [string, string][] = [];
	const history: SessionHistory = {
		messages: async () => stored,
		edit: async (id, content) => {
			if (fail) throw new Error(fail);
			edits.push([id, content]);
		}
	};
	return { history, edits };
}

describe('edit and retry replace the exchange', () => {
	it('a stored message is edited, the later ones leave the view, and the server is asked to answer again', async () => {
		const { history, edits } = fakeHistory([]);
		const t = setup({ history });
		t.session.setMessages([
			{ kind: 'user', id: 'm1', content: 'old', html: '<p>old</p>\n', time: '' },
			{ kind: 'assistant', id: 'm2', content: 'old answer', time: '', streaming: false, tools: [], attachments: [], workItems: [], agentId: 'assistant' }
		]);
		await t.session.edit(0, 'new');
		expect(edits).toEqual([['m1', 'new']]);
		expect(t.s().items.map((i: any) => i.content)).toEqual(['new']);
		// The server's HTML was of the old text: the new one is drawn from its text.
		expect((t.s().items[0] as UserItem).html).toBeUndefined();
		expect(t.s().isLoading).toBe(true);
		expect(t.sent).toEqual([{ type: 'rewrite', data: { session_id: KEY, agent_id: 'assistant' } }]);
	});

	it("the answer to an edit is asked with the chat's working folder", async () => {
		const { history } = fakeHistory([]);
		const t = setup({ history, workingFolder: '/home/u/proj' });
		t.session.setMessages([{ kind: 'user', id: 'm1', content: 'old', time: '' }]);
		await t.session.edit(0, 'new');
		expect(t.sent).toEqual([{ type: 'rewrite', data: { session_id: KEY, agent_id: 'assistant', working_folder: '/home/u/proj' } }]);
	});

	it('a message sent before the last reload is found in the stored history by its place from the end', async () => {
		const { history, edits } = fakeHistory([
			{ id: 's1', role: 'user', content: 'first' },
			{ id: 's2', role: 'assistant', content: 'a1' },
			{ id: 's3', role: 'user', content: 'second' },
			{ id: 's4', role: 'assistant', content: 'a2' }
		]);
		const t = setup({ history });
		t.session.send('first');
		t.emit('chat_complete', {});
		t.session.send('second');
		t.emit('chat_complete', {});
		await t.session.edit(0, 'first again');
		expect(edits).toEqual([['s1', 'first again']]);
		expect(t.s().items.map((i: any) => i.content)).toEqual(['first again']);
	});

	it('retry edits the nearest earlier user message with its own text', async () => {
		const { history, edits } = fakeHistory([]);
		const t = setup({ history });
		t.session.setMessages([
			{ kind: 'user', id: 'm1', content: 'q1', time: '' },
			{ kind: 'assistant', id: 'm2', content: 'a1', time: '', streaming: false, tools: [], attachments: [], workItems: [], agentId: 'assistant' },
			{ kind: 'user', id: 'm3', content: 'q2', time: '' },
			{ kind: 'assistant', id: 'm4', content: 'a2', time: '', streaming: false, tools: [], attachments: [], workItems: [], agentId: 'assistant' }
		]);
		await t.session.redo(3);
		expect(edits).toEqual([['m3', 'q2']]);
		expect(t.s().items.map((i: any) => i.content)).toEqual(['q1', 'a1', 'q2']);
		expect(t.sent.at(-1)!.type).toBe('rewrite');
		expect(t.sent.some((f) => f.type === 'chat')).toBe(false);
	});

	it('an unstored message (a session command) is never edited in place of another', async () => {
		const { history, edits } = fakeHistory([{ id: 's1', role: 'user', content: 'question' }]);
		const t = setup({ history });
		t.session.send('/help');
		t.emit('chat_stream', { session_id: KEY, content: 'help text' });
		t.emit('chat_complete', { session_id: KEY });
		await t.session.redo(2);
		expect(edits).toEqual([]);
		expect(t.s().chatError).toBe('message not found');
		expect(t.s().items.map((i: any) => i.content)).toEqual(['/help', 'help text']);
		expect(t.sent.filter((f) => f.type === 'rewrite')).toEqual([]);
	});

	it('a failed edit shows its error and sends nothing', async () => {
		const { history } = fakeHistory([], 'can only edit user messages');
		const t = setup({ history });
		t.session.setMessages([{ kind: 'user', id: 'm1', content: 'old', time: '' }]);
		await t.session.edit(0, 'new');
		expect(t.s().chatError).toBe('can only edit user messages');
		expect(t.s().items.map((i: any) => i.content)).toEqual(['old']);
		expect(t.s().isLoading).toBe(false);
		expect(t.sent).toEqual([]);
	});
});

describe('one turn at a time', () => {
	it('a message typed during a turn is sent at once and shown queued until the turn before it ends', () => {
		const t = setup();
		t.session.send('first');
		t.session.send('second');
		expect(t.sent.map((f) => f.data.prompt)).toEqual(['first', 'second']);
		expect(t.s().items.map((i: any) => [i.content, !!i.queued])).toEqual([
			['first', false],
			['second', true]
		]);
		t.emit('chat_stream', { content: 'one' });
		t.emit('chat_complete', {});
		expect(t.s().items.find((i: any) => i.content === 'second')).not.toHaveProperty('queued');
		expect(t.s().isLoading).toBe(true); // the second turn runs now
		t.emit('chat_stream', { content: 'two' });
		t.emit('chat_complete', {});
		expect(t.s().isLoading).toBe(false);
		expect(t.bubbles().map((b) => b.content)).toEqual(['one', 'two']);
	});

	it('only a turn this view asked for queues the next message; a refused one ends at once', () => {
		const t = setup();
		t.session.setLoading(true); // a first message already on its way from another page
		t.session.send('first');
		expect(t.s().items.some((i: any) => i.queued)).toBe(false);
		t.emit('chat_complete', {});
		expect(t.s().isLoading).toBe(false);
		t.session.send('   ');
		t.emit('chat_error', { error: 'empty prompt' });
		t.session.send('next');
		expect(t.s().items.some((i: any) => i.queued)).toBe(false);
	});

	it('stop cancels by session and nothing stays queued', () => {
		const t = setup();
		t.session.send('first');
		t.session.send('second');
		t.session.stop();
		expect(t.sent.at(-1)).toEqual({ type: 'cancel', data: { session_id: KEY } });
		expect(t.s().items.some((i: any) => i.queued)).toBe(false);
		expect(t.s().isLoading).toBe(false);
	});

	it('the last sign of life of a turn is kept for the waiting line', () => {
		const t = setup();
		expect(t.s().lastEventAt).toBeNull();
		t.session.send('go');
		expect(t.s().lastEventAt).toBe(1000);
		t.tick(20_000);
		t.emit('tool_start', { tool_id: 'x', tool: 'search' });
		expect(t.s().lastEventAt).toBe(21_000);
		t.emit('chat_complete', {});
		expect(t.s().lastEventAt).toBeNull();
	});
});

describe('session command replies', () => {
	it('"/clear" empties the view when its reply comes; "/new" names the new chat', () => {
		const reset: string[] = [];
		const t = setup({ onSessionReset: (id) => reset.push(id) });
		t.session.send('hello');
		t.emit('chat_complete', {});
		t.session.send('/clear');
		t.emit('chat_stream', { session_id: KEY, content: 'Conversation cleared.' });
		t.emit('chat_complete', { session_id: KEY });
		expect(t.s().items.map((i: any) => i.content)).toEqual(['Conversation cleared.']);
		t.emit('session_reset', { session_id: KEY, success: true, newChatId: 'c2' });
		expect(reset).toEqual(['c2']);
		expect(t.s().items).toEqual([]);
	});
});

describe('session commands', () => {
	it('a command sent during a run is answered in its own bubble, and the run streams on untouched', () => {
		const t = setup();
		t.session.send('long question');
		t.emit('chat_stream', { session_id: KEY, turn_id: 't1', content: 'Part one' });
		t.session.send('/status');
		expect(t.s().items.find((i) => i.kind === 'user' && i.content === '/status')).not.toHaveProperty('queued');
		t.emit('chat_stream', { session_id: KEY, content: '**Status**' });
		t.emit('chat_complete', { session_id: KEY });
		expect(t.s().isLoading).toBe(true);
		t.emit('chat_stream', { session_id: KEY, turn_id: 't1', content: ' and two' });
		t.emit('chat_complete', { session_id: KEY, turn_id: 't1' });
		expect(t.s().isLoading).toBe(false);
		expect(t.bubbles().map((b) => [b.content, b.streaming])).toEqual([
			['Part one and two', false],
			['**Status**', false]
		]);
		expect(t.sent.map((f) => f.data.prompt)).toEqual(['long question', '/status']);
	});

	it('outside a run a command neither loads nor queues the next message', () => {
		const t = setup();
		t.session.send('/HELP me');
		expect(t.s().isLoading).toBe(false);
		t.emit('chat_stream', { session_id: KEY, content: 'help text' });
		t.emit('chat_complete', { session_id: KEY });
		t.session.send('hello');
		expect(t.s().items.at(-1)).not.toHaveProperty('queued');
		expect(t.s().isLoading).toBe(true);
	});

	// A stored user or assistant message as the history gives it.
	const stored = (id: string, role: 'user' | 'assistant', content: string): any =>
		role === 'user'
			? { kind: 'user', id, content, time: '' }
			: { kind: 'assistant', id, content, time: '', streaming: false, tools: [], attachments: [], workItems: [], agentId: 'assistant' };

	it('commands and their answers stay in place when the history is read again', () => {
		const t = setup();
		t.session.setMessages([stored('s1', 'user', 'q1'), stored('s2', 'assistant', 'a1')]);
		t.session.send('/model');
		t.emit('chat_stream', { session_id: KEY, content: 'models list' });
		t.emit('chat_complete', { session_id: KEY });
		t.session.send('q2');
		t.emit('chat_stream', { session_id: KEY, turn_id: 't2', content: 'a2' });
		t.emit('chat_complete', { session_id: KEY, turn_id: 't2' });
		// The next answer's end reads the history again: the command is not in it.
		t.session.setMessages([stored('s1', 'user', 'q1'), stored('s2', 'assistant', 'a1'), stored('s3', 'user', 'q2'), stored('s4', 'assistant', 'a2')]);
		expect(t.s().items.map((i: any) => i.content)).toEqual(['q1', 'a1', '/model', 'models list', 'q2', 'a2']);
		// A session that begins again (another chat) starts without them.
		t.session.clearMessages();
		t.session.setMessages([stored('s9', 'user', 'other')]);
		expect(t.s().items.map((i: any) => i.content)).toEqual(['other']);
	});

	it('commands kept from an earlier visit come back in their place after a reload', () => {
		const t = setup();
		const history = [stored('s1', 'user', 'q1'), stored('s2', 'assistant', 'a1'), stored('s3', 'user', 'q2')];
		t.session.setMessages(history.slice(0, 2));
		t.session.send('/status');
		t.emit('chat_stream', { session_id: KEY, content: 'all well' });
		t.emit('chat_complete', { session_id: KEY });
		const kept = t.session.keptCommands();
		expect(kept.map((k) => [(k.item as any).content, k.after])).toEqual([
			['/status', 2],
			['all well', 2]
		]);
		// A new page: a new session given the history and what the page kept.
		const again = setup();
		again.session.setMessages(history, JSON.parse(JSON.stringify(kept)));
		expect(again.s().items.map((i: any) => i.content)).toEqual(['q1', 'a1', '/status', 'all well', 'q2']);
		// Read again later, they stay once.
		again.session.setMessages(history, JSON.parse(JSON.stringify(kept)));
		expect(again.s().items.map((i: any) => i.content)).toEqual(['q1', 'a1', '/status', 'all well', 'q2']);
	});
});
