// One voice conversation: the voice socket, the microphone captured in 100 ms
// chunks, the answer audio played in order, and the state the overlay shows.

import { backendWsBase } from './backend';
import { getItem, setItem } from './storage';
import { t } from './i18n';
import {
	CHUNK_SAMPLES,
	CONSENT_KEY,
	Chunker,
	ERROR_RESET_MS,
	KEEPALIVE_MS,
	MAX_QUEUED_CHUNKS,
	OPEN_TIMEOUT_MS,
	VOICE_RATE,
	failVoice,
	fromPcm16,
	initialVoice,
	inputLevel,
	onVoiceFrame,
	type VoiceModel
} from './voice';

const DEVICE_KEY = 'orvo_voice_input_device';


export function hasVoiceConsent(): boolean {
	return getItem(CONSENT_KEY) === 'granted';
}

export function grantVoiceConsent() {
	setItem(CONSENT_KEY, 'granted');
}

export class VoiceSession {
	model = $state<VoiceModel>(initialVoice());
	level = $state(0);
	muted = $state(false);

	private ws: WebSocket | null = null;
	private ctx: AudioContext | null = null;
	private stream: MediaStream | null = null;
	private queued: ArrayBuffer[] = [];
	private started = false;
	private timers: ReturnType<typeof setInterval>[] = [];
	private wakeLock: { release(): Promise<void> } | null = null;
	private playAt = 0;
	private sources: AudioBufferSourceNode[] = [];
	private closing = false;

	constructor(
		private agentId: string,
		private chatId: string | undefined
	) {}

	async start() {
		if (this.model.state !== 'idle') return;
		if (!hasVoiceConsent()) return this.fail(t('voice.consent'));
		this.closing = false;
		this.model = { ...initialVoice(), state: 'connecting' };
		void this.lockScreen();
		try {
			this.ctx = new AudioContext({ sampleRate: VOICE_RATE });
			await this.openSocket();
			await this.openMicrophone();
		} catch (e) {
			// A call the server already ended keeps the server's reason.
			if (this.closing) return;
			this.fail((e as Error).message || 'Connection lost');
		}
	}

	stop() {
		if (this.ws && this.ws.readyState === WebSocket.OPEN) this.ws.send(JSON.stringify({ type: 'Stop' }));
		this.teardown();
		this.model = { ...this.model, state: 'idle' };
	}

	private openSocket(): Promise<void> {
		const q = new URLSearchParams({ agent_id: this.agentId });
		if (this.chatId) q.set('chat_id', this.chatId);
		const ws = new WebSocket(`${backendWsBase()}/ws/voice/conversation?${q}`);
		ws.binaryType = 'arraybuffer';
		this.ws = ws;
		return new Promise((resolve, reject) => {
			const timer = setTimeout(() => reject(new Error('Connection timed out')), OPEN_TIMEOUT_MS);
			ws.onopen = () => {
				clearTimeout(timer);
				ws.send(JSON.stringify({ type: 'Start', agentId: this.agentId }));
				this.started = true;
				for (const chunk of this.queued.splice(0)) ws.send(chunk);
				this.timers.push(setInterval(() => ws.readyState === WebSocket.OPEN && ws.send(JSON.stringify({ type: 'KeepAlive' })), KEEPALIVE_MS));
				resolve();
			};
			ws.onerror = () => {
				clearTimeout(timer);
				reject(new Error('Connection lost'));
			};
			ws.onclose = () => {
				clearTimeout(timer);
				// The server says why before it closes ("Error" frame): that reason stays.
				if (!this.closing) this.fail(this.model.error || 'Connection lost');
				reject(new Error(this.model.error || 'Connection lost'));
			};
			ws.onmessage = (ev) => {
				if (ev.data instanceof ArrayBuffer) return this.play(ev.data);
				let frame: unknown;
				try {
					frame = JSON.parse(String(ev.data));
				} catch {
					return;
				}
				if (!frame || typeof frame !== 'object') return;
				const step = onVoiceFrame(this.model, frame as Record<string, unknown>);
				this.model = step.model;
				if (step.stopPlayback) this.stopPlayback();
				for (const out of step.send) ws.send(JSON.stringify(out));
			};
		});
	}

	private async openMicrophone() {
		const stored = getItem(DEVICE_KEY);
		const audio = (deviceId?: string): MediaTrackConstraints => ({
			...(deviceId ? { deviceId: { exact: deviceId } } : {}),
			sampleRate: { ideal: 16000 },
			channelCount: 1,
			echoCancellation: true,
			noiseSuppression: true,
			autoGainControl: true
		});
		try {
			this.stream = await navigator.mediaDevices.getUserMedia({ audio: audio(stored ?? undefined) });
		} catch (e) {
			if (!stored) throw e;
			// The stored device is gone: forget it and take the default one.
			setItem(DEVICE_KEY, '');
			this.stream = await navigator.mediaDevices.getUserMedia({ audio: audio() });
		}
		// The call may have ended while the microphone was being opened.
		const ctx = this.ctx;
		if (!ctx || this.closing) {
			this.stream?.getTracks().forEach((tr) => tr.stop());
			this.stream = null;
			return;
		}
		const source = ctx.createMediaStreamSource(this.stream);
		const analyser = ctx.createAnalyser();
		source.connect(analyser);
		const bins = new Uint8Array(analyser.frequencyBinCount);
		this.timers.push(
			setInterval(() => {
				analyser.getByteFrequencyData(bins);
				this.level = inputLevel(bins);
			}, 100)
		);
		// 4096-sample blocks at 24 kHz, cut into 2,400-sample chunks.
		const proc = ctx.createScriptProcessor(4096, 1, 1);
		const chunker = new Chunker();
		proc.onaudioprocess = (ev) => {
			for (const chunk of chunker.push(ev.inputBuffer.getChannelData(0))) this.sendChunk(chunk);
		};
		source.connect(proc);
		proc.connect(ctx.destination);
	}

	private sendChunk(chunk: ArrayBuffer) {
		if (this.muted || chunk.byteLength !== CHUNK_SAMPLES * 2) return;
		if (this.started && this.ws?.readyState === WebSocket.OPEN) this.ws.send(chunk);
		else if (this.queued.length < MAX_QUEUED_CHUNKS) this.queued.push(chunk);
	}

	private play(data: ArrayBuffer) {
		const ctx = this.ctx;
		if (!ctx) return;
		const samples = fromPcm16(data);
		if (!samples.length) return;
		const buf = ctx.createBuffer(1, samples.length, VOICE_RATE);
		buf.copyToChannel(samples, 0);
		const src = ctx.createBufferSource();
		src.buffer = buf;
		src.connect(ctx.destination);
		this.playAt = Math.max(this.playAt, ctx.currentTime);
		src.start(this.playAt);
		this.playAt += buf.duration;
		this.sources.push(src);
		src.onended = () => (this.sources = this.sources.filter((s) => s !== src));
	}

	private stopPlayback() {
		for (const s of this.sources) {
			try {
				s.stop();
			} catch {
				/* already ended */
			}
		}
		this.sources = [];
		this.playAt = 0;
	}

	private async lockScreen() {
		const nav = navigator as Navigator & { wakeLock?: { request(type: 'screen'): Promise<{ release(): Promise<void> }> } };
		try {
			this.wakeLock = (await nav.wakeLock?.request('screen')) ?? null;
		} catch {
			this.wakeLock = null;
		}
	}

	/** Taken again when the page becomes visible during a call. */
	relock() {
		if (this.model.state !== 'idle' && this.model.state !== 'error') void this.lockScreen();
	}

	private fail(message: string) {
		this.teardown();
		this.model = failVoice(this.model, message);
		setTimeout(() => {
			if (this.model.state === 'error') this.model = { ...this.model, state: 'idle' };
		}, ERROR_RESET_MS);
	}

	private teardown() {
		this.closing = true;
		for (const t of this.timers) clearInterval(t);
		this.timers = [];
		this.stopPlayback();
		this.stream?.getTracks().forEach((tr) => tr.stop());
		this.stream = null;
		const ws = this.ws;
		this.ws = null;
		if (ws && ws.readyState <= WebSocket.OPEN) ws.close();
		void this.ctx?.close().catch(() => {});
		this.ctx = null;
		void this.wakeLock?.release().catch(() => {});
		this.wakeLock = null;
		this.started = false;
		this.queued = [];
	}
}
