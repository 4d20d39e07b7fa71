// The page shell's first requests and their takers: each answer is asked at
// the address the code asks, with the same headers, and taken once.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { paths } from '../src/lib/api';
import { computeBackendBase } from '../src/lib/backend';
import { earlyClock, readEarly, shellScript, takeEarly } from '../src/lib/early';

const ID = '0a1b2c3d-4e5f-6789-abcd-ef0123456789';

// The shell's script, as the page holds it.
const CHAT_CODE = ['/_app/immutable/nodes/14.a.js', '/_app/immutable/assets/2.b.css'];
const script = /^<script>([\s\S]*)<\/script>$/.exec(shellScript(CHAT_CODE))![1];

interface Asked {
	url: string;
	init: RequestInit;
}

// The links the shell put in the page's head: [rel, href].
let linked: [string, string][] = [];
const fakeDocument = {
	createElement: () => {
		const el = { rel: '', href: '', setAttribute: (k: string, v: string) => k === 'href' && (el.href = v) };
		return el;
	},
	head: { appendChild: (el: { rel: string; href: string }) => linked.push([el.rel, el.href]) }
};

function runShell(origin: string, pathname: string, token: string | null = null, status = 200): Asked[] {
	const asked: Asked[] = [];
	linked = [];
	const fakeFetch = (url: string, init: RequestInit) => {
		asked.push({ url, init });
		return Promise.resolve(new Response(`{"url":${JSON.stringify(url)}}`, { status }));
	};
	const storage = { getItem: (k: string) => (k === 'orvo_token' ? token : null) };
	const win: Record<string, unknown> = { location: { origin, pathname } };
	vi.stubGlobal('window', win);
	new Function('window', 'document', 'fetch', 'localStorage', 'setTimeout', script)(win, fakeDocument, fakeFetch, storage, () => 0);
	return asked;
}

afterEach(() => vi.unstubAllGlobals());

describe('the first requests', () => {
	it.each([
		['/assistant/threads/c-1', ['/health', paths.setupStatus(), paths.listAgents(), paths.listChatMessages('c-1')]],
		[`/t/${ID}/helper/threads/c%202`, ['/health', paths.setupStatus(), paths.listAgents(), paths.listChatMessages('c 2')]],
		['/assistant/threads', ['/health', paths.setupStatus()]],
		['/settings/providers', ['/health', paths.setupStatus()]],
		['/assistant/threads/c-1/more', ['/health', paths.setupStatus()]],
		['/chat-embed', []]
	])('at %s: what the code asks, at its addresses', (pathname, wanted) => {
		const origin = 'http://127.0.0.1:27895';
		const asked = runShell(origin, pathname);
		const base = computeBackendBase({ origin, pathname });
		expect(asked.map((a) => a.url)).toEqual(wanted.map((p) => base + p));
		for (const url of asked.map((a) => a.url)) expect(takeEarly(url)).not.toBeNull();
	});

	it.each([
		[
			'/assistant/threads/c-1',
			[
				['modulepreload', CHAT_CODE[0]],
				['stylesheet', CHAT_CODE[1]]
			]
		],
		[
			`/t/${ID}/helper/threads/c-2`,
			[
				['modulepreload', CHAT_CODE[0]],
				['stylesheet', CHAT_CODE[1]]
			]
		],
		['/assistant/threads', []],
		['/settings/providers', []],
		['/chat-embed/c-1', []]
	])("at %s: the chat page's code asked with its data, or nothing", (pathname, wanted) => {
		runShell('http://h', pathname);
		expect(linked).toEqual(wanted);
	});

	it('sends the stored token as the code does', () => {
		const asked = runShell('http://h', '/assistant/threads/c-1', 'tok-1');
		const api = asked.filter((a) => a.url.includes('/api/v1/'));
		expect(api.length).toBe(3);
		for (const a of api) {
			expect(a.init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer tok-1' });
			expect(a.init.credentials).toBe('include');
		}
	});

	it('an answer is taken once, by a plain GET of its address only', async () => {
		runShell('http://h', '/assistant/threads/c-1');
		const url = 'http://h' + paths.listChatMessages('c-1');
		const own = vi.fn(() => Promise.resolve(new Response('{"own":true}')));
		vi.stubGlobal('fetch', own);
		await readEarly(url, { method: 'POST', body: '{}' });
		expect(own).toHaveBeenCalledTimes(1);
		expect(JSON.parse((await readEarly(url, { method: 'GET' })).text)).toEqual({ url });
		expect(JSON.parse((await readEarly(url)).text)).toEqual({ own: true });
		expect(own).toHaveBeenCalledTimes(2);
		expect(takeEarly('http://h/health')).not.toBeNull();
		expect(takeEarly('http://h/health')).toBeNull();
	});

	it("keeps each answer's status and text, read as it comes: taking it then waits for no other task", async () => {
		runShell('http://h', '/assistant/threads/c-1', null, 503);
		await new Promise((r) => setTimeout(r, 0));
		const order: string[] = [];
		setTimeout(() => order.push('task'), 0);
		const url = 'http://h' + paths.listChatMessages('c-1');
		const answer = await readEarly(url);
		order.push('read');
		expect(answer).toEqual({ status: 503, text: JSON.stringify({ url }) });
		expect(order).toEqual(['read']);
	});

	it('a request that failed fails for its taker too', async () => {
		const win: Record<string, unknown> = { location: { origin: 'http://h', pathname: '/x' } };
		vi.stubGlobal('window', win);
		new Function('window', 'document', 'fetch', 'localStorage', 'setTimeout', script)(
			win,
			fakeDocument,
			() => Promise.reject(new TypeError('refused')),
			{ getItem: () => null },
			() => 0
		);
		await expect(readEarly('http://h/health')).rejects.toThrow('refused');
	});

	it('without the shell nothing is taken', () => {
		vi.stubGlobal('window', {});
		expect(takeEarly('http://h/health')).toBeNull();
		expect(earlyClock()).toBeNull();
	});
});

describe('the clock format', () => {
	// The shell run with a worker that posts, fails to load, or cannot start.
	function runWith(worker: 'posts' | 'fails' | 'none') {
		const timers: (() => void)[] = [];
		const made: { terminated: boolean; onmessage?: () => void; onerror?: () => void }[] = [];
		class FakeWorker {
			terminated = false;
			onmessage?: () => void;
			onerror?: () => void;
			constructor() {
				if (worker === 'none') throw new Error('refused by the page policy');
				made.push(this);
			}
			terminate() {
				this.terminated = true;
			}
		}
		const win: Record<string, unknown> = { location: { origin: 'http://h', pathname: '/assistant/threads/c-1' } };
		vi.stubGlobal('window', win);
		const url = { createObjectURL: () => 'blob:clock', revokeObjectURL: () => undefined };
		new Function('window', 'document', 'fetch', 'localStorage', 'setTimeout', 'Worker', 'URL', script)(
			win,
			fakeDocument,
			() => Promise.resolve(new Response('{}')),
			{ getItem: () => null },
			(f: () => void) => timers.push(f),
			FakeWorker,
			url
		);
		if (worker === 'posts') made[0].onmessage!();
		if (worker === 'fails') made[0].onerror!();
		for (const f of timers) f();
		return made;
	}

	it('is readied off the page thread where a worker starts, and the worker ends', () => {
		const made = runWith('posts');
		expect(made).toHaveLength(1);
		expect(made[0].terminated).toBe(true);
		expect(earlyClock()).toBeNull();
	});

	it.each([
		['fails to load', 'fails'],
		['cannot start', 'none']
	] as const)('is made on the page thread when the worker %s', (_what, worker) => {
		runWith(worker);
		expect(earlyClock()).toBeInstanceOf(Intl.DateTimeFormat);
	});
});

describe('the page shell', () => {
	it('holds the script before its styles and code', async () => {
		const { readFileSync } = await import('node:fs');
		const shell = readFileSync(new URL('../src/app.html', import.meta.url), 'utf8');
		expect(shell.indexOf('%orvo.early%')).toBeGreaterThan(0);
		expect(shell.indexOf('%orvo.early%')).toBeLessThan(shell.indexOf('%sveltekit.head%'));
		const { handle } = await import('../src/hooks.server');
		let page = '';
		const resolve = async (_e: unknown, opts?: { transformPageChunk?: (a: { html: string; done: boolean }) => string | undefined }) => {
			page = opts?.transformPageChunk?.({ html: shell, done: true }) ?? shell;
			return new Response(page);
		};
		await handle({ event: {} as never, resolve: resolve as never });
		const made = /<script>\(function[\s\S]*?\)\((\{.*?\})\);<\/script>/.exec(page);
		expect(made).not.toBeNull();
		const { chatCode } = JSON.parse(made![1]) as { chatCode: string[] };
		expect(page).toContain(shellScript(chatCode));
		// Each file the chat page needs once: none the shell links already.
		for (const f of chatCode) expect(page.split(`href="${f}"`).length).toBe(1);
		expect(page).not.toContain('%orvo.early%');
	});
});
