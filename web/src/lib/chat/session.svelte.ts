// One chat view's conversation: its items, built from the user's sends and the
// run events of the socket.

import { untrack } from 'svelte';
import { t } from '../i18n';
import type { FrameData, UnboundFrame } from '../socket';
import type { ClientFrame } from '../wire.gen';
import { parseInstallCode, type InstallCode } from '../installCode';
import { artifactsToMedia } from './artifacts';
import { isSessionCommand } from './slash';
import { eventCounts, eventCountsForPage } from './events';
import { cutWorkingMarkers, StreamBuffer } from './stream';
import { createdAtMs, formatDuration, timeOfDay } from './time';
import { parseToolInput, responseText, toolPhrase } from './tools';
import type { AssistantItem, Attachment, ChatItem, Employee, TokenUsage, ToolCard, UserItem } from './types';
import type {
	ChatCompleteFrame,
	ChatMessageFrame,
	ChatStreamFrame,
	RunFrame,
	ServerFrames,
	StreamRetryFrame,
	ThinkingFrame,
	ToolResultFrame,
	ToolStartFrame
} from '../wire';

/** A session command or its answer, which the store never holds, and how many stored messages came before it. */
export interface KeptCommand {
	item: ChatItem;
	after: number;
}

export interface SessionSocket {
	on(type: string, handler: (data: unknown) => unknown): () => void;
	send<K extends keyof ClientFrame | UnboundFrame>(type: K, data?: K extends keyof ClientFrame ? FrameData<K> : unknown): void;
}

/** The stored conversation, for edits that replace an exchange. */
export interface SessionHistory {
	/** The newest stored messages, oldest first. */
	messages(): Promise<{ id: string; role: string; content: string }[]>;
	/** Gives a stored user message new text; every later message goes. */
	edit(messageId: string, content: string): Promise<unknown>;
}

export interface SessionState {
	items: ChatItem[];
	isLoading: boolean;
	/** When the running turn last gave a sign of life (ms), null without a turn. */
	lastEventAt: number | null;
	tokenUsage: TokenUsage | null;
	quotaWarning: string;
	chatError: string;
	activityStatus: string;
	allAgents: Employee[];
	/** The folder the user chose for the chat, sent with each of its messages; null: none. */
	workingFolder: string | null;
}

export interface SessionOptions {
	agentId: string;
	sessionKey?: string | null;
	channel?: string;
	socket: SessionSocket;
	/** Also drop events that name another employee (the thread page). */
	pageFilter?: boolean;
	now?: () => number;
	timeOf?: (ms: number) => string;
	/** Animation frames; null moves buffered text at once. */
	frame?: ((cb: () => void) => void) | null;
	later?: (fn: () => void, ms: number) => void;
	uuid?: () => string;
	onComplete?: (content: string) => void;
	onInstallCode?: (code: InstallCode) => void;
	/** Edit and retry replace the stored exchange through it; without it they send a new message. */
	history?: SessionHistory;
	/** "/new" succeeded: the session's conversation moved to this chat. */
	onSessionReset?: (newChatId: string) => void;
	/** The chat's folder when the view opens. */
	workingFolder?: string | null;
	/** The user chose another folder (or none), for the page to keep. */
	onWorkingFolder?: (folder: string | null) => void;
}

/** The reply of "/clear"; the view empties when it comes. */
export const CLEARED_REPLY = 'Conversation cleared.';

export interface SendOptions {
	silent?: boolean;
	attachments?: Attachment[] | unknown[];
	extraPayload?: Record<string, unknown>;
}

const EVENTS = [
	'chat_stream',
	'thinking',
	'tool_start',
	'tool_result',
	'chat_complete',
	'chat_message',
	'chat_cancelled',
	'chat_error',
	'stream_retry',
	'usage',
	'quota_warning',
	'ask_request',
	'subagent_progress',
	'research_progress',
	'session_reset'
] as const;

type SessionEvent = (typeof EVENTS)[number];

/** A frame with its type, so that a switch on the type knows the shape of the data. */
type SessionFrame = { [K in SessionEvent]: { type: K; data: ServerFrames[K] } }[SessionEvent];

let seq = 0;

export class ChatSession {
	#state = $state.raw<SessionState>({
		items: [],
		isLoading: false,
		lastEventAt: null,
		tokenUsage: null,
		quotaWarning: '',
		chatError: '',
		activityStatus: '',
		allAgents: [],
		workingFolder: null
	});
	private offs: (() => void)[] = [];
	private buffer = new StreamBuffer();
	private frameScheduled = false;
	private runStart: number | null = null;
	/** Turns this view asked for that have not ended: the running one and those queued behind it. */
	private turns = 0;
	/** Ids of user items made here, not yet read back from the store. */
	private localIds = new Set<string>();
	/** Session commands sent whose answer has not ended; their answers never join a run's stream. */
	private commandsOpen = 0;
	/** Ids of session commands and their answers: never stored, kept while the view lives. */
	private commandIds = new Set<string>();
	readonly agentId: string;
	sessionKey: string | null;
	channel?: string;

	constructor(private opts: SessionOptions) {
		this.agentId = opts.agentId;
		this.sessionKey = opts.sessionKey ?? null;
		this.channel = opts.channel;
		if (opts.workingFolder) this.#state = { ...this.#state, workingFolder: opts.workingFolder };
		for (const type of EVENTS) {
			this.offs.push(
				opts.socket.on(type, (data) => {
					const view = { agentId: this.agentId, sessionKey: this.sessionKey };
					const counts = opts.pageFilter ? eventCountsForPage(data, view) : eventCounts(data, view);
					// The data has the shape wire.ts gives its type; absent data reads as a frame of absent fields.
					if (!counts) return;
					this.handle({ type, data: data ?? {} } as SessionFrame);
					if (this.state.isLoading) this.emit({ lastEventAt: this.now() });
				})
			);
		}
	}

	// --- state ----------------------------------------------------------------

	/** The conversation as it stands; a component, $derived or $effect that reads it follows its changes. */
	get snapshot(): SessionState {
		return this.#state;
	}

	// The session's own reads: an action called from an effect does not make the effect follow the session.
	private get state(): SessionState {
		return untrack(() => this.#state);
	}

	private emit(patch: Partial<SessionState> = {}) {
		this.#state = { ...this.state, ...patch };
	}

	private setItems(items: ChatItem[]) {
		this.emit({ items });
	}

	// --- helpers --------------------------------------------------------------

	private now() {
		return this.opts.now ? this.opts.now() : Date.now();
	}
	private timeOf(ms: number) {
		return this.opts.timeOf ? this.opts.timeOf(ms) : timeOfDay(ms);
	}
	private newId(prefix: string) {
		if (this.opts.uuid) return this.opts.uuid();
		seq += 1;
		return `${prefix}-${Date.now().toString(36)}-${seq}`;
	}
	private agentOf(d: RunFrame): string {
		return typeof d.agentId === 'string' && d.agentId ? d.agentId : this.agentId;
	}

	private streamingIndex(agent: string, items = this.state.items): number {
		for (let i = items.length - 1; i >= 0; i--) {
			const it = items[i];
			if (it.kind === 'assistant' && it.agentId === agent && it.streaming) return i;
		}
		return -1;
	}

	private newBubble(agent: string, streaming = true): AssistantItem {
		const item: AssistantItem = {
			kind: 'assistant',
			id: this.newId('a'),
			content: '',
			time: '',
			streaming,
			tools: [],
			attachments: [],
			workItems: [],
			agentId: agent
		};
		if (agent !== this.agentId) {
			item.delegateAgentId = agent;
			item.delegateAgentName = this.state.allAgents.find((a) => a.id === agent)?.name ?? agent;
		}
		return item;
	}

	/** Index of the agent's streaming bubble, created when missing. */
	private ensureBubble(agent: string, items: ChatItem[]): number {
		const i = this.streamingIndex(agent, items);
		if (i >= 0) return i;
		items.push(this.newBubble(agent));
		return items.length - 1;
	}

	private static isEmpty(b: AssistantItem) {
		return !b.content && !b.tools.length && !b.attachments.length && !b.workItems.length;
	}

	/** Ends a bubble: an empty one disappears, any other stops streaming (marked when the user stopped it). */
	private endBubble(items: ChatItem[], i: number, stopped = false) {
		const b = items[i] as AssistantItem;
		if (ChatSession.isEmpty(b)) items.splice(i, 1);
		else items[i] = stopped ? { ...b, streaming: false, stopped: true } : { ...b, streaming: false };
	}

	private appendText(items: ChatItem[], agent: string, text: string) {
		if (!text) return;
		const i = this.ensureBubble(agent, items);
		const b = items[i] as AssistantItem;
		items[i] = { ...b, content: b.content + text };
	}

	private flush(agent: string, items: ChatItem[]) {
		this.appendText(items, agent, this.buffer.take(agent));
	}

	private flushAll(items: ChatItem[]) {
		for (const [agent, text] of this.buffer.takeAll()) this.appendText(items, agent, text);
	}

	private endAllStreaming(items: ChatItem[], stopped = false) {
		this.flushAll(items);
		for (let i = items.length - 1; i >= 0; i--) {
			const it = items[i];
			if (it.kind === 'assistant' && it.streaming) this.endBubble(items, i, stopped);
		}
	}

	private scheduleFrame() {
		const frame = this.opts.frame === undefined ? globalFrame() : this.opts.frame;
		if (!frame) {
			const items = [...this.state.items];
			this.flushAll(items);
			this.setItems(items);
			return;
		}
		if (this.frameScheduled) return;
		this.frameScheduled = true;
		const tick = () => {
			this.frameScheduled = false;
			if (this.buffer.empty) return;
			const items = [...this.state.items];
			for (const [agent, chunk] of this.buffer.step()) this.appendText(items, agent, chunk);
			this.setItems(items);
			if (!this.buffer.empty) {
				this.frameScheduled = true;
				frame(tick);
			}
		};
		frame(tick);
	}

	// --- events ---------------------------------------------------------------

	private handle(f: SessionFrame) {
		switch (f.type) {
			case 'chat_stream':
				return this.onStream(f.data);
			case 'thinking':
				return this.onThinking(f.data);
			case 'tool_start':
				return this.onToolStart(f.data);
			case 'tool_result':
				return this.onToolResult(f.data);
			case 'chat_complete':
				return this.onComplete(f.data);
			case 'chat_message':
				return this.onMessage(f.data);
			case 'chat_cancelled': {
				this.turns = 0;
				const items = ChatSession.unqueueAll([...this.state.items]);
				this.endAllStreaming(items, true);
				return this.emit({ items, isLoading: false, lastEventAt: null, activityStatus: '' });
			}
			case 'chat_error': {
				const d = f.data;
				// A refusal before any turn started ends nothing else; a turn's own error is followed by its end.
				if (!d.turn_id) this.turns = Math.max(0, this.turns - 1);
				const items = [...this.state.items];
				this.endAllStreaming(items);
				const error = typeof d.error === 'string' && d.error ? d.error : 'Something went wrong.';
				return this.emit({ items, isLoading: false, lastEventAt: null, chatError: error, activityStatus: '' });
			}
			case 'stream_retry':
				return this.onStreamRetry(f.data);
			case 'usage': {
				const d = f.data;
				return this.emit({
					tokenUsage: {
						input: Number(d.input_tokens) || 0,
						output: Number(d.output_tokens) || 0,
						cacheRead: Number(d.cache_read_input_tokens) || 0,
						cacheCreation: Number(d.cache_creation_input_tokens) || 0,
						overhead: Number(d.overhead_tokens) || 0
					}
				});
			}
			case 'quota_warning':
				return this.emit({ quotaWarning: String(f.data.message ?? f.data.text ?? '') });
			case 'ask_request': {
				const d = f.data;
				return this.setItems([
					...this.state.items,
					{
						kind: 'ask',
						id: this.newId('q'),
						requestId: String(d.request_id ?? ''),
						prompt: String(d.prompt ?? ''),
						widgets: Array.isArray(d.widgets) ? d.widgets : []
					}
				]);
			}
			case 'subagent_progress':
				return this.patchRunningCard(() => true, { statusText: String(f.data.current_operation ?? '') });
			case 'research_progress':
				return this.patchRunningCard((c) => c.name === 'agent', { research: f.data.data });
			case 'session_reset':
				if (f.data.success === true) {
					this.setItems([]);
					if (typeof f.data.newChatId === 'string' && f.data.newChatId) this.opts.onSessionReset?.(f.data.newChatId);
				}
				return;
		}
	}

	private startRunIfOwn(agent: string): Partial<SessionState> {
		if (agent !== this.agentId) return {};
		if (this.runStart === null) this.runStart = this.now();
		return this.state.isLoading ? {} : { isLoading: true };
	}

	private onStream(d: ChatStreamFrame) {
		if (d.done) return;
		const raw = typeof d.chunk === 'string' ? d.chunk : typeof d.content === 'string' ? d.content : '';
		if (raw === CLEARED_REPLY && !d.turn_id) {
			this.buffer.takeAll();
			this.setItems([]);
		}
		if (!d.turn_id && this.commandsOpen > 0) return this.onCommandReply(raw);
		const { text, status } = cutWorkingMarkers(raw);
		const agent = this.agentOf(d);
		const patch: Partial<SessionState> = this.startRunIfOwn(agent);
		if (status !== null) patch.activityStatus = status;
		const items = [...this.state.items];
		if (text) {
			const i = this.streamingIndex(agent, items);
			if (i >= 0 && (items[i] as AssistantItem).tools.length) {
				this.flush(agent, items);
				this.endBubble(items, this.streamingIndex(agent, items));
			}
			this.buffer.push(agent, text);
		}
		this.emit({ ...patch, items });
		if (text) this.scheduleFrame();
	}

	/**
	 * The model's stream broke off and the turn asks again: the words that came
	 * so far end their bubble there, marked with what broke it, and the
	 * retry's words start a bubble of their own, as the store keeps them.
	 */
	private onStreamRetry(d: StreamRetryFrame) {
		const agent = this.agentOf(d);
		const items = [...this.state.items];
		this.flush(agent, items);
		const cut = { error: String(d.error ?? ''), attempt: Number(d.attempt) || 1, kept: d.kept !== false };
		const i = this.streamingIndex(agent, items);
		const patch: Partial<SessionState> = { items };
		if (i >= 0 && !ChatSession.isEmpty(items[i] as AssistantItem)) {
			items[i] = { ...(items[i] as AssistantItem), cut, streaming: false };
		} else if (agent === this.agentId) {
			// Nothing of the answer in view yet: the activity line says so.
			patch.activityStatus = t('chat.retrying', { attempt: cut.attempt });
		}
		this.emit(patch);
	}

	private onThinking(d: ThinkingFrame) {
		const start = this.runStart ?? this.now();
		this.setItems([
			...this.state.items,
			{ kind: 'thinking', id: this.newId('t'), content: String(d.content ?? ''), duration: formatDuration(this.now() - start) }
		]);
	}

	private onToolStart(d: ToolStartFrame) {
		const agent = this.agentOf(d);
		const patch = this.startRunIfOwn(agent);
		const items = [...this.state.items];
		this.flush(agent, items);
		const i = this.ensureBubble(agent, items);
		const b = items[i] as AssistantItem;
		const card: ToolCard = {
			toolId: String(d.tool_id ?? ''),
			name: String(d.tool ?? 'tool'),
			label: typeof d.label === 'string' && d.label ? d.label : undefined,
			status: 'running',
			request: parseToolInput(d.input),
			startedAt: this.now()
		};
		items[i] = { ...b, tools: [...b.tools, card] };
		this.emit({ ...patch, items, activityStatus: card.label || toolPhrase(card.name) });
	}

	private onToolResult(d: ToolResultFrame) {
		const agent = this.agentOf(d);
		const items = [...this.state.items];
		this.flush(agent, items);
		const id = typeof d.tool_id === 'string' && d.tool_id ? d.tool_id : null;
		const status = d.is_error ? 'error' : 'success';
		const now = this.now();
		const result = (c: ToolCard): ToolCard => ({
			...c,
			status,
			response: responseText(d.result),
			outcome: d.outcome,
			payload: d.payload && typeof d.payload === 'object' && !Array.isArray(d.payload) ? d.payload : c.payload,
			durationMs: c.startedAt !== undefined ? now - c.startedAt : undefined
		});
		for (let i = items.length - 1; i >= 0; i--) {
			const it = items[i];
			if (it.kind !== 'assistant') continue;
			const k = it.tools.findIndex((c) => (id ? c.toolId === id : c.status === 'running'));
			if (k < 0) continue;
			const tools = [...it.tools];
			tools[k] = result(tools[k]);
			items[i] = { ...it, tools };
			return this.setItems(items);
		}
		const i = this.ensureBubble(agent, items);
		const b = items[i] as AssistantItem;
		const card = result({ toolId: id ?? '', name: String(d.tool_name || 'tool'), status, request: {} });
		items[i] = { ...b, tools: [...b.tools, card] };
		this.setItems(items);
	}

	/** A session command's answer: a finished bubble of its own, after whatever streams. */
	private onCommandReply(raw: string) {
		const { text } = cutWorkingMarkers(raw);
		if (!text) return;
		const bubble = { ...this.newBubble(this.agentId, false), content: text, time: this.timeOf(this.now()) };
		this.commandIds.add(bubble.id);
		this.setItems([...this.state.items, bubble]);
	}

	private onComplete(d: ChatCompleteFrame) {
		if (!d.turn_id && this.commandsOpen > 0) {
			this.commandsOpen -= 1;
			return;
		}
		const agent = this.agentOf(d);
		const items = [...this.state.items];
		this.flush(agent, items);
		const media = artifactsToMedia(d.artifacts);
		let i = this.streamingIndex(agent, items);
		if (i < 0 && (media.attachments.length || media.workItems.length)) {
			items.push(this.newBubble(agent));
			i = items.length - 1;
		}
		let content = '';
		if (i >= 0) {
			const b = items[i] as AssistantItem;
			content = b.content;
			items[i] = {
				...b,
				attachments: [...b.attachments, ...media.attachments],
				workItems: [...b.workItems, ...media.workItems],
				time: this.timeOf(this.now())
			};
			this.endBubble(items, i);
		}
		const patch: Partial<SessionState> = { items };
		if (agent === this.agentId) this.turns = Math.max(0, this.turns - 1);
		const next = this.turns > 0 ? items.findIndex((it) => it.kind === 'user' && it.queued) : -1;
		if (agent === this.agentId && next >= 0) {
			// The next message typed during the turn now has its own turn.
			const { queued: _q, ...rest } = items[next] as UserItem;
			items[next] = rest;
			patch.activityStatus = '';
			patch.lastEventAt = this.now();
			this.runStart = this.now();
		} else if (agent === this.agentId) {
			patch.isLoading = false;
			patch.lastEventAt = null;
			patch.activityStatus = '';
			this.runStart = null;
			const later = this.opts.later ?? ((fn, ms) => setTimeout(fn, ms));
			later(() => this.emit({ tokenUsage: null }), 5000);
		}
		this.emit(patch);
		this.opts.onComplete?.(content);
	}

	private onMessage(d: ChatMessageFrame) {
		const agent = this.agentOf(d);
		const items = [...this.state.items];
		this.flush(agent, items);
		const text = typeof d.content === 'string' ? d.content : typeof d.text === 'string' ? d.text : '';
		const ms = createdAtMs(d.createdAt) ?? this.now();
		const media = artifactsToMedia(d.artifacts);
		const i = this.streamingIndex(agent, items);
		if (i >= 0) {
			const b = items[i] as AssistantItem;
			items[i] = {
				...b,
				content: text || b.content,
				html: typeof d.html === 'string' ? d.html : b.html,
				time: this.timeOf(ms),
				workItems: media.workItems.length ? media.workItems : b.workItems
			};
			this.endBubble(items, i);
		} else if (text) {
			const b = this.newBubble(agent, false);
			items.push({
				...b,
				id: typeof d.id === 'string' && d.id ? d.id : b.id,
				content: text,
				html: typeof d.html === 'string' ? d.html : undefined,
				time: this.timeOf(ms),
				attachments: media.attachments,
				workItems: media.workItems
			});
		}
		const patch: Partial<SessionState> = { items };
		if (agent === this.agentId) {
			patch.isLoading = false;
			patch.activityStatus = '';
			this.runStart = null;
		}
		this.emit(patch);
	}

	private patchRunningCard(match: (c: ToolCard) => boolean, patch: Partial<ToolCard>) {
		const items = [...this.state.items];
		for (let i = items.length - 1; i >= 0; i--) {
			const it = items[i];
			if (it.kind !== 'assistant') continue;
			for (let k = it.tools.length - 1; k >= 0; k--) {
				const c = it.tools[k];
				if (c.status === 'running' && match(c)) {
					const tools = [...it.tools];
					tools[k] = { ...c, ...patch };
					items[i] = { ...it, tools };
					return this.setItems(items);
				}
			}
		}
	}

	// --- actions --------------------------------------------------------------

	send(text: string, options: SendOptions = {}): void {
		const items = [...this.state.items];
		// Typed during a turn of this view: sent at once, and its turn waits for the one before it.
		const code = parseInstallCode(text);
		const command = !code && isSessionCommand(text);
		const queued = !code && !command && this.turns > 0;
		if (!options.silent) {
			const id = this.newId('u');
			this.localIds.add(id);
			const item: UserItem = {
				kind: 'user',
				id,
				content: text,
				time: this.timeOf(this.now()),
				attachments: options.attachments?.length ? (options.attachments as Attachment[]) : undefined
			};
			if (queued) item.queued = true;
			items.push(item);
		}
		if (command) {
			// Answered by the server at once, beside any turn: no loading, no queue.
			const last = items[items.length - 1];
			if (!options.silent && last?.kind === 'user') this.commandIds.add(last.id);
			this.commandsOpen += 1;
			this.emit({ items, chatError: '' });
			const data = this.chatFrame(text);
			if (this.channel) data.channel = this.channel;
			this.opts.socket.send('chat', data);
			return;
		}
		if (code) {
			this.emit({ items, chatError: '' });
			this.opts.onInstallCode?.(code);
			this.opts.socket.send('chat', this.chatFrame(text.trim()));
			return;
		}
		this.turns += 1;
		if (!queued) this.runStart = this.now();
		this.emit({ items, isLoading: true, lastEventAt: queued ? this.state.lastEventAt : this.now(), chatError: '' });
		const data = this.chatFrame(text);
		if (this.channel) data.channel = this.channel;
		if (options.attachments?.length) data.attachments = options.attachments;
		Object.assign(data, options.extraPayload ?? {});
		this.opts.socket.send('chat', data);
	}

	/** A chat frame of this view: the prompt, its agent, session and folder. */
	private chatFrame(prompt: string): FrameData<'chat'> {
		const data: FrameData<'chat'> = { prompt, agent_id: this.agentId };
		if (this.sessionKey) data.session_id = this.sessionKey;
		if (this.state.workingFolder) data.working_folder = this.state.workingFolder;
		return data;
	}

	/** The folder the chat's next messages are sent with; null: none. */
	setWorkingFolder(folder: string | null): void {
		if (folder === this.state.workingFolder) return;
		this.emit({ workingFolder: folder });
		this.opts.onWorkingFolder?.(folder);
	}

	stop(): void {
		// A cancel by session stops the running turn and the ones waiting behind it.
		this.turns = 0;
		this.opts.socket.send('cancel', this.sessionKey ? { session_id: this.sessionKey } : { agent_id: this.agentId });
		const items = ChatSession.unqueueAll([...this.state.items]);
		this.endAllStreaming(items, true);
		this.runStart = null;
		this.emit({ items, isLoading: false, lastEventAt: null, activityStatus: '' });
	}

	private static unqueueAll(items: ChatItem[]): ChatItem[] {
		return items.map((it) => {
			if (it.kind !== 'user' || !it.queued) return it;
			const { queued: _q, ...rest } = it;
			return rest;
		});
	}

	newThread(): void {
		this.buffer.takeAll();
		this.setItems([]);
		if (this.sessionKey) this.opts.socket.send('rotate_chat', { session_id: this.sessionKey });
	}

	restoreVersion(documentId: string, version: number): void {
		const data: FrameData<'restore_version'> = { document_id: documentId, version, agent_id: this.agentId };
		if (this.sessionKey) data.session_id = this.sessionKey;
		this.opts.socket.send('restore_version', data);
	}

	submitAsk(requestId: string, value: string): void {
		this.opts.socket.send('ask_response', { request_id: requestId, value });
		this.setItems(this.state.items.map((it) => (it.kind === 'ask' && it.requestId === requestId ? { ...it, response: value } : it)));
	}

	/**
	 * The user message at `index` gets new text and the exchange after it is
	 * replaced: the stored message is edited (the later ones go), then the
	 * server answers it again ("rewrite"). Without a store to edit, the text
	 * is sent as a new message.
	 */
	async edit(index: number, text: string): Promise<void> {
		const target = this.state.items[index];
		if (!target || target.kind !== 'user') return;
		const history = this.opts.history;
		if (!history || !this.sessionKey) {
			this.setItems(this.state.items.slice(0, index));
			this.send(text);
			return;
		}
		const before = this.state.items;
		const laterUsers = before.slice(index + 1).filter((it) => it.kind === 'user').length;
		const items = this.state.items.slice(0, index + 1);
		items[index] = { ...target, content: text, html: undefined };
		this.buffer.takeAll();
		this.runStart = this.now();
		this.turns = 1;
		this.emit({ items, isLoading: true, lastEventAt: this.now(), chatError: '' });
		try {
			const id = await this.storedId(target, laterUsers);
			if (!id) throw new Error('message not found');
			await history.edit(id, text);
		} catch (e) {
			this.runStart = null;
			this.turns = 0;
			const error = e instanceof Error && e.message ? e.message : 'Something went wrong.';
			// Nothing was changed: the view shows the conversation as it was.
			this.emit({ items: before, isLoading: false, lastEventAt: null, chatError: error });
			return;
		}
		// The key was checked before the edit; a view keeps it while it edits.
		const data: FrameData<'rewrite'> = { session_id: this.sessionKey as string, agent_id: this.agentId };
		if (this.channel) data.channel = this.channel;
		if (this.state.workingFolder) data.working_folder = this.state.workingFolder;
		this.opts.socket.send('rewrite', data);
	}

	/** Retry: the nearest user message before `index` is edited with its own text. */
	redo(index: number): Promise<void> {
		let j = Math.min(index, this.state.items.length) - 1;
		while (j >= 0 && this.state.items[j].kind !== 'user') j--;
		if (j < 0) return Promise.resolve();
		if (!this.opts.history || !this.sessionKey) {
			// The user's own message stays in view above, so it is asked again without a second copy.
			const text = (this.state.items[j] as { content: string }).content;
			this.setItems(this.state.items.slice(0, index));
			this.send(text, { silent: true });
			return Promise.resolve();
		}
		return this.edit(j, (this.state.items[j] as UserItem).content);
	}

	/**
	 * The stored id of a user item: its own once read from the store, else
	 * the stored user message with as many user messages after it, provided
	 * it holds the same text (a session command's text is never stored, and
	 * another message must not be edited in its place).
	 */
	private async storedId(item: UserItem, laterUsers: number): Promise<string | null> {
		if (!this.localIds.has(item.id)) return item.id;
		const stored = (await this.opts.history!.messages()).filter((m) => m.role === 'user');
		const match = stored[stored.length - 1 - laterUsers];
		return match && match.content === item.content ? match.id : null;
	}

	/** Marks the last answer as stopped by the user (after the stored chat was read again). */
	markLastStopped(): void {
		const items = [...this.state.items];
		for (let i = items.length - 1; i >= 0; i--) {
			const it = items[i];
			if (it.kind === 'user') return;
			if (it.kind === 'assistant') {
				items[i] = { ...it, stopped: true };
				return this.setItems(items);
			}
		}
	}

	/** The session commands and their answers in view, each placed after as many stored messages as came before it. */
	keptCommands(): KeptCommand[] {
		const kept: KeptCommand[] = [];
		let messages = 0;
		for (const it of this.state.items) {
			if (this.commandIds.has(it.id)) kept.push({ item: it, after: messages });
			else if (it.kind === 'user' || it.kind === 'assistant') messages += 1;
		}
		return kept;
	}

	/**
	 * The view's items from the store. Session commands and their answers,
	 * which the store never holds, stay where they were: after as many
	 * messages as came before them. `restored` are those of an earlier visit
	 * (kept by the page), placed the same way.
	 */
	setMessages(items: ChatItem[], restored: KeptCommand[] = []): void {
		const kept = this.keptCommands();
		for (const r of restored) {
			if (this.commandIds.has(r.item.id)) continue;
			this.commandIds.add(r.item.id);
			kept.push(r);
		}
		kept.sort((a, b) => a.after - b.after);
		const merged: ChatItem[] = [];
		let seen = 0;
		const place = () => {
			while (kept.length && kept[0].after <= seen) merged.push(kept.shift()!.item);
		};
		for (const it of items) {
			place();
			merged.push(it);
			if (it.kind === 'user' || it.kind === 'assistant') seen += 1;
		}
		place();
		for (const k of kept) merged.push(k.item);
		this.localIds.clear();
		this.setItems(merged);
	}

	prependMessages(items: ChatItem[]): void {
		this.setItems([...items, ...this.state.items]);
	}

	clearMessages(): void {
		this.setItems([]);
	}

	setAllAgents(agents: Employee[]): void {
		this.emit({ allAgents: agents });
	}

	setSessionKey(key: string | null): void {
		this.sessionKey = key;
		const items = [...this.state.items];
		this.endAllStreaming(items);
		this.runStart = null;
		this.emit({ items, isLoading: false });
	}

	/** Enters the loading state without sending (a first message already on its way). */
	setLoading(loading: boolean): void {
		if (loading && this.runStart === null) this.runStart = this.now();
		this.emit({ isLoading: loading, lastEventAt: loading ? this.now() : null });
	}

	setError(error: string): void {
		this.emit({ chatError: error });
	}

	dismissWarning(): void {
		this.emit({ quotaWarning: '' });
	}

	dismissError(): void {
		this.emit({ chatError: '' });
	}

	destroy(): void {
		for (const off of this.offs) off();
		this.offs = [];
	}
}

function globalFrame(): ((cb: () => void) => void) | null {
	if (typeof requestAnimationFrame === 'function') return (cb) => requestAnimationFrame(() => cb());
	return null;
}
