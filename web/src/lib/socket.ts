// The page's one socket to /ws: handshake, newline-separated frames, a send queue
// that drains after "auth_ok", reconnects with back-off, and presence.

import type { ServerFrames } from './wire';
import type { ClientFrame } from './wire.gen';

/** The "data" member of each frame a client sends, by its type (contract/frames.json). */
export type FrameData<K extends keyof ClientFrame> = ClientFrame[K] extends { data?: infer D } ? D : undefined;
/** The frames the interface sends that the server's frame table binds to no handler (logged and dropped there). */
export type UnboundFrame = 'rotate_chat';

export type SocketStatus = 'disconnected' | 'connecting' | 'connected' | 'error';
export type Presence = 'focused' | 'unfocused' | 'away';
/** A frame's handler, given the frame's data (the server's frames always carry data). */
export type Handler<T = unknown> = (data: T) => unknown | Promise<unknown>;

/** A timer's id: the page's own timers, or the numbers a test's clock hands out. */
export type TimerId = ReturnType<typeof setTimeout> | number;

export const PRESENCE_AWAY_MS = 300_000;

/** Delay before the reconnect that follows n reconnects since the last "auth_ok". */
export function reconnectDelay(n: number): number {
	return Math.min(2000 * 2 ** n, 30000);
}

/** One text frame to its JSON objects; lines that do not parse are returned apart. */
export function splitFrame(text: string): { frames: unknown[]; bad: string[] } {
	const frames: unknown[] = [];
	const bad: string[] = [];
	for (const line of text.split('\n')) {
		if (!line.trim()) continue;
		try {
			frames.push(JSON.parse(line));
		} catch {
			bad.push(line);
		}
	}
	return { frames, bad };
}

interface SocketLike {
	readyState: number;
	send(data: string): void;
	close(): void;
	onopen: (() => void) | null;
	onmessage: ((ev: { data: unknown }) => void) | null;
	onclose: (() => void) | null;
	onerror: (() => void) | null;
}

/** A frame as it arrives: its type names a handler, its data goes to it. */
interface IncomingFrame {
	type?: unknown;
	data?: unknown;
}

export interface SocketDeps {
	url: () => string;
	storedToken: () => string | null;
	createSocket?: (url: string) => SocketLike;
	setTimeout?: (fn: () => void, ms: number) => TimerId;
	clearTimeout?: (id: TimerId) => void;
	uuid?: () => string;
	now?: () => Date;
	/** Page visibility and focus, absent outside a browser. */
	page?: {
		isVisible(): boolean;
		onVisibility(fn: () => void): void;
		onFocus(fn: () => void): void;
		onBlur(fn: () => void): void;
	};
	log?: (msg: string, err?: unknown) => void;
}

const OPEN = 1;
const CONNECTING = 0;

export class WebSocketClient {
	private ws: SocketLike | null = null;
	private token: string | null = null;
	private status: SocketStatus = 'disconnected';
	private handlers = new Map<string, Handler[]>();
	private statusHandlers: ((s: SocketStatus) => void)[] = [];
	private queue: string[] = [];
	private reconnects = 0;
	private reconnectTimer: TimerId | null = null;
	private userClosed = false;
	private visibilityHooked = false;
	private presenceStarted = false;
	private presence: Presence = 'focused';
	private lastSentPresence: Presence | null = null;
	private awayTimer: TimerId | null = null;
	private chain: Promise<void> = Promise.resolve();

	constructor(private deps: SocketDeps) {}

	private get setT(): (fn: () => void, ms: number) => TimerId {
		return this.deps.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
	}
	private get clearT(): (id: TimerId) => void {
		return this.deps.clearTimeout ?? ((id) => clearTimeout(id));
	}
	private iso(): string {
		return (this.deps.now ? this.deps.now() : new Date()).toISOString();
	}
	private uuid(): string {
		if (this.deps.uuid) return this.deps.uuid();
		return crypto.randomUUID();
	}
	private log(msg: string, err?: unknown) {
		(this.deps.log ?? ((m: string, e?: unknown) => console.warn(m, e)))(msg, err);
	}

	connect(token?: string | null): void {
		if (token !== undefined) this.token = token;
		this.userClosed = false;
		if (!this.visibilityHooked && this.deps.page) {
			this.visibilityHooked = true;
			this.deps.page.onVisibility(() => {
				if (this.deps.page!.isVisible() && !this.isOpenOrOpening()) this.open();
			});
		}
		if (this.isOpenOrOpening()) return;
		this.open();
	}

	private isOpenOrOpening(): boolean {
		return !!this.ws && (this.ws.readyState === OPEN || this.ws.readyState === CONNECTING);
	}

	private open(): void {
		if (this.reconnectTimer !== null) {
			this.clearT(this.reconnectTimer);
			this.reconnectTimer = null;
		}
		const create = this.deps.createSocket ?? ((u: string) => new WebSocket(u) as unknown as SocketLike);
		const ws = create(this.deps.url());
		this.ws = ws;
		this.setStatus('connecting');
		ws.onopen = () => {
			const token = this.token || this.deps.storedToken();
			const hello = token ? { type: 'auth', data: { token }, timestamp: this.iso() } : { type: 'connect', timestamp: this.iso() };
			ws.send(JSON.stringify(hello));
		};
		ws.onmessage = (ev) => {
			const text = typeof ev.data === 'string' ? ev.data : '';
			this.chain = this.chain.then(() => this.handleText(text));
		};
		ws.onerror = () => {
			if (this.ws === ws) this.setStatus('error');
		};
		ws.onclose = () => {
			if (this.ws !== ws) return;
			this.ws = null;
			this.setStatus('disconnected');
			if (this.userClosed) return;
			const delay = reconnectDelay(this.reconnects);
			this.reconnects += 1;
			this.reconnectTimer = this.setT(() => {
				this.reconnectTimer = null;
				if (!this.userClosed && !this.isOpenOrOpening()) this.open();
			}, delay);
		};
	}

	private async handleText(text: string): Promise<void> {
		const { frames, bad } = splitFrame(text);
		for (const line of bad) this.log('ws: frame did not parse', line);
		for (const frame of frames) {
			if (!frame || typeof frame !== 'object') continue;
			const f = frame as IncomingFrame;
			switch (f.type) {
				case 'auth_ok':
					this.reconnects = 0;
					this.setStatus('connected');
					this.flushQueue();
					this.startPresence();
					break;
				case 'ping':
					this.raw({ type: 'pong', data: { timestamp: this.iso() } });
					break;
				case 'pong':
					break;
				default: {
					const list = typeof f.type === 'string' ? this.handlers.get(f.type) : undefined;
					if (!list) break;
					for (const h of [...list]) {
						try {
							await h(f.data);
						} catch (err) {
							this.log(`ws: handler for ${f.type} failed`, err);
						}
					}
				}
			}
		}
	}

	/** Resolves once every frame received so far has been handled. */
	settled(): Promise<void> {
		return this.chain;
	}

	private raw(obj: unknown): void {
		if (this.ws && this.ws.readyState === OPEN) this.ws.send(JSON.stringify(obj));
	}

	private flushQueue(): void {
		const q = this.queue;
		this.queue = [];
		for (const text of q) this.ws?.send(text);
	}

	private setStatus(s: SocketStatus): void {
		if (this.status === s) return;
		this.status = s;
		for (const h of [...this.statusHandlers]) h(s);
	}

	/** Calls handler with the data of each frame of the type; a known type's data has its shape in ServerFrames. */
	on<K extends keyof ServerFrames>(type: K, handler: Handler<ServerFrames[K]>): () => void;
	on(type: string, handler: Handler): () => void;
	on(type: string, handler: Handler): () => void {
		const list = this.handlers.get(type) ?? [];
		list.push(handler);
		this.handlers.set(type, list);
		return () => {
			const l = this.handlers.get(type);
			if (!l) return;
			const i = l.indexOf(handler);
			if (i >= 0) l.splice(i, 1);
		};
	}

	onStatus(handler: (s: SocketStatus) => void): () => void {
		this.statusHandlers.push(handler);
		handler(this.status);
		return () => {
			const i = this.statusHandlers.indexOf(handler);
			if (i >= 0) this.statusHandlers.splice(i, 1);
		};
	}

	send<K extends keyof ClientFrame | UnboundFrame>(type: K, data?: K extends keyof ClientFrame ? FrameData<K> : unknown): void {
		const text = JSON.stringify({ type, data, message_id: this.uuid(), timestamp: this.iso() });
		if (this.status === 'connected' && this.ws && this.ws.readyState === OPEN) this.ws.send(text);
		else this.queue.push(text);
	}

	requestRewrite(data: FrameData<'rewrite'>): void {
		this.send('rewrite', data);
	}

	disconnect(): void {
		this.userClosed = true;
		if (this.reconnectTimer !== null) {
			this.clearT(this.reconnectTimer);
			this.reconnectTimer = null;
		}
		const ws = this.ws;
		if (ws) ws.close();
	}

	isConnected(): boolean {
		return this.status === 'connected';
	}

	getStatus(): SocketStatus {
		return this.status;
	}

	getPresence(): Presence {
		return this.presence;
	}

	private startPresence(): void {
		if (this.presenceStarted) return;
		this.presenceStarted = true;
		this.setPresence('focused');
		const page = this.deps.page;
		if (!page) return;
		const onShow = () => this.setPresence('focused');
		const onHide = () => this.setPresence('unfocused');
		page.onVisibility(() => (page.isVisible() ? onShow() : onHide()));
		page.onFocus(onShow);
		page.onBlur(onHide);
	}

	private setPresence(p: Presence): void {
		if (this.awayTimer !== null) {
			this.clearT(this.awayTimer);
			this.awayTimer = null;
		}
		this.presence = p;
		if (p === 'unfocused') {
			this.awayTimer = this.setT(() => {
				this.awayTimer = null;
				this.setPresence('away');
			}, PRESENCE_AWAY_MS);
		}
		if (p !== this.lastSentPresence) {
			this.lastSentPresence = p;
			this.send('presence', { status: p });
		}
	}
}
