import { describe, expect, it } from 'vitest';
import { reconnectDelay, splitFrame, WebSocketClient } from '../src/lib/socket';

class FakeSocket {
	readyState = 0;
	sent: any[] = [];
	onopen: any = null;
	onmessage: any = null;
	onclose: any = null;
	onerror: any = null;
	send(t: string) {
		this.sent.push(JSON.parse(t));
	}
	close() {
		this.readyState = 3;
		this.onclose?.({});
	}
	open() {
		this.readyState = 1;
		this.onopen?.({});
	}
	receive(text: string) {
		this.onmessage?.({ data: text });
	}
	drop() {
		this.readyState = 3;
		this.onclose?.({});
	}
}

function setup(opts: { stored?: string | null } = {}) {
	const sockets: FakeSocket[] = [];
	const timers: { fn: () => void; ms: number; id: number }[] = [];
	let nextId = 1;
	const logs: string[] = [];
	let id = 0;
	const client = new WebSocketClient({
		url: () => 'ws://h/ws',
		storedToken: () => opts.stored ?? null,
		createSocket: () => {
			const s = new FakeSocket();
			sockets.push(s);
			return s;
		},
		setTimeout: (fn, ms) => {
			const t = { fn, ms, id: nextId++ };
			timers.push(t);
			return t.id;
		},
		clearTimeout: (tid) => {
			const i = timers.findIndex((t) => t.id === tid);
			if (i >= 0) timers.splice(i, 1);
		},
		uuid: () => `m${++id}`,
		now: () => new Date('2025-01-02T03:04:05.000Z'),
		log: (m) => logs.push(m)
	});
	const fire = () => {
		const t = timers.shift()!;
		t.fn();
		return t.ms;
	};
	return { client, sockets, timers, fire, logs };
}

describe('back-off', () => {
	it.each([
		[0, 2000],
		[1, 4000],
		[2, 8000],
		[3, 16000],
		[4, 30000],
		[10, 30000]
	])('reconnect after %i earlier ones waits %i ms', (n, ms) => {
		expect(reconnectDelay(n)).toBe(ms);
	});

	it('grows while the server stays away and starts over after auth_ok', () => {
		const { client, sockets, fire } = setup();
		client.connect();
		const waits: number[] = [];
		for (let i = 0; i < 5; i++) {
			sockets[sockets.length - 1].drop();
			waits.push(fire());
		}
		expect(waits).toEqual([2000, 4000, 8000, 16000, 30000]);
		const s = sockets[sockets.length - 1];
		s.open();
		s.receive('{"type":"auth_ok"}');
		return client.settled().then(() => {
			s.drop();
			expect(fire()).toBe(2000);
		});
	});

	it('does not reconnect after disconnect', () => {
		const { client, sockets, timers } = setup();
		client.connect();
		sockets[0].open();
		client.disconnect();
		expect(timers).toHaveLength(0);
		expect(client.getStatus()).toBe('disconnected');
	});
});

describe('frames', () => {
	it('splits newline-separated objects and sets bad lines apart', () => {
		expect(splitFrame('{"type":"a"}\n\n  \n{"type":"b"}\nnot json')).toEqual({
			frames: [{ type: 'a' }, { type: 'b' }],
			bad: ['not json']
		});
	});

	it('handshakes with auth when a token is known, else with connect', () => {
		const a = setup({ stored: 'stored-tok' });
		a.client.connect();
		a.sockets[0].open();
		expect(a.sockets[0].sent[0]).toEqual({ type: 'auth', data: { token: 'stored-tok' }, timestamp: '2025-01-02T03:04:05.000Z' });

		const b = setup();
		b.client.connect('given');
		b.sockets[0].open();
		expect(b.sockets[0].sent[0].data).toEqual({ token: 'given' });

		const c = setup();
		c.client.connect();
		c.sockets[0].open();
		expect(c.sockets[0].sent[0]).toEqual({ type: 'connect', timestamp: '2025-01-02T03:04:05.000Z' });
	});

	it('queues frames until auth_ok, then sends them in order', async () => {
		const { client, sockets } = setup();
		client.send('chat', { prompt: 'one' });
		client.connect();
		const s = sockets[0];
		s.open();
		client.send('chat', { prompt: 'two' });
		expect(s.sent.map((f) => f.type)).toEqual(['connect']);
		s.receive('{"type":"connected","version":"1"}\n{"type":"auth_ok"}');
		await client.settled();
		const chats = s.sent.filter((f) => f.type === 'chat');
		expect(chats.map((f) => f.data.prompt)).toEqual(['one', 'two']);
		expect(chats[0]).toEqual({ type: 'chat', data: { prompt: 'one' }, message_id: 'm1', timestamp: '2025-01-02T03:04:05.000Z' });
		expect(client.isConnected()).toBe(true);
		client.send('chat', { prompt: 'three' });
		expect(s.sent[s.sent.length - 1].data.prompt).toBe('three');
	});

	it('drops frames that are not objects or whose type is not text, and hands on data of any shape', async () => {
		const { client, sockets } = setup();
		const seen: unknown[] = [];
		client.on('5', (d) => seen.push(['5', d]));
		client.on('undefined', (d) => seen.push(['undefined', d]));
		client.on('x', (d) => seen.push(['x', d]));
		client.connect();
		const s = sockets[0];
		s.open();
		s.receive('5\n"x"\nnull\n[{"type":"x"}]\n{"type":5,"data":1}\n{"data":2}\n{"type":"x"}\n{"type":"x","data":[3]}\n{"type":"x","data":"t"}');
		await client.settled();
		expect(seen).toEqual([
			['x', undefined],
			['x', [3]],
			['x', 't']
		]);
	});

	it('answers ping with pong, and hands other frames to every handler in turn, past a failing one', async () => {
		const { client, sockets, logs } = setup();
		const seen: string[] = [];
		client.on('chat_stream', async (d) => {
			await Promise.resolve();
			seen.push('first:' + d.content);
		});
		client.on('chat_stream', () => {
			throw new Error('boom');
		});
		const off = client.on('chat_stream', (d) => {
			seen.push('third:' + d.content);
		});
		client.connect();
		const s = sockets[0];
		s.open();
		s.receive('{"type":"ping"}\n{"type":"chat_stream","data":{"content":"a"}}\n{broken');
		s.receive('{"type":"chat_stream","data":{"content":"b"}}');
		await client.settled();
		off();
		s.receive('{"type":"chat_stream","data":{"content":"c"}}');
		await client.settled();
		expect(s.sent.find((f) => f.type === 'pong')).toEqual({ type: 'pong', data: { timestamp: '2025-01-02T03:04:05.000Z' } });
		expect(seen).toEqual(['first:a', 'third:a', 'first:b', 'third:b', 'first:c']);
		expect(logs.some((l) => l.includes('did not parse'))).toBe(true);
		expect(logs.some((l) => l.includes('chat_stream'))).toBe(true);
	});

	it('reports its states', () => {
		const { client, sockets } = setup();
		const states: string[] = [];
		client.onStatus((s) => states.push(s));
		client.connect();
		sockets[0].onerror({});
		sockets[0].drop();
		expect(states).toEqual(['disconnected', 'connecting', 'error', 'disconnected']);
	});

	it('opens no second socket while one is open or opening', () => {
		const { client, sockets } = setup();
		client.connect();
		client.connect();
		sockets[0].open();
		client.connect();
		expect(sockets).toHaveLength(1);
	});
});

describe('presence', () => {
	function withPage() {
		const listeners: Record<string, (() => void)[]> = { vis: [], focus: [], blur: [] };
		let visible = true;
		const env = setup();
		const client = new WebSocketClient({
			...(env.client as any).deps,
			page: {
				isVisible: () => visible,
				onVisibility: (fn: () => void) => listeners.vis.push(fn),
				onFocus: (fn: () => void) => listeners.focus.push(fn),
				onBlur: (fn: () => void) => listeners.blur.push(fn)
			}
		});
		const emit = (k: string) => listeners[k].forEach((f) => f());
		return { ...env, client, emit, setVisible: (v: boolean) => (visible = v) };
	}

	it('sends focused first, unfocused on blur, away after 300 s, and nothing twice', async () => {
		const { client, sockets, timers, emit, setVisible } = withPage();
		client.connect();
		const s = sockets[0];
		s.open();
		s.receive('{"type":"auth_ok"}');
		await client.settled();
		emit('blur');
		setVisible(false);
		emit('vis');
		const away = timers.find((t) => t.ms === 300_000)!;
		timers.splice(timers.indexOf(away), 1);
		away.fn();
		emit('focus');
		emit('focus');
		const presence = s.sent.filter((f) => f.type === 'presence').map((f) => f.data.status);
		expect(presence).toEqual(['focused', 'unfocused', 'away', 'focused']);
		expect(client.getPresence()).toBe('focused');
	});
});

describe('client frames typed from the contract', () => {
	it('a member the frame lacks, or an unknown frame type, fails the check', () => {
		const { client } = setup();
		// Never called: what is checked here is what `npm run check` accepts.
		const sends = () => {
			client.send('cancel', { session_id: 's' });
			// @ts-expect-error "sessionId" is no member of the data of "cancel"
			client.send('cancel', { sessionId: 's' });
			// @ts-expect-error no frame of the frame table is named "cancel_one"
			client.send('cancel_one', { session_id: 's' });
		};
		expect(typeof sends).toBe('function');
	});
});
