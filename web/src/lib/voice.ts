// The voice conversation's state: what each frame of the voice socket does to it,
// and the audio framing (16-bit little-endian mono at 24,000 Hz, 100 ms a chunk).

export type VoiceState = 'idle' | 'connecting' | 'listening' | 'processing' | 'speaking' | 'error';

export const VOICE_RATE = 24000;
export const CHUNK_SAMPLES = 2400;
export const KEEPALIVE_MS = 4000;
export const OPEN_TIMEOUT_MS = 5000;
export const ERROR_RESET_MS = 5000;
export const MAX_QUEUED_CHUNKS = 50;
export const CONSENT_KEY = 'orvo_voice_cloud_consent';

export interface VoiceLine {
	role: 'user' | 'agent';
	text: string;
}

export interface VoiceModel {
	state: VoiceState;
	lines: VoiceLine[];
	interim: string;
	/** Whether the current answer already has an agent line that text is appended to. */
	answering: boolean;
	chatId: string;
	conversationId: string;
	/** The last error shown; an "Error" frame sets it without ending the call. */
	error: string;
}

export interface VoiceStep {
	model: VoiceModel;
	/** Frames to send back. */
	send: object[];
	/** Whether the playing answer must stop at once. */
	stopPlayback: boolean;
}

export function initialVoice(): VoiceModel {
	return { state: 'idle', lines: [], interim: '', answering: false, chatId: '', conversationId: '', error: '' };
}

function text(v: unknown): string {
	return typeof v === 'string' ? v : '';
}

/** One text frame of the voice socket applied to the model. */
export function onVoiceFrame(m: VoiceModel, frame: Record<string, unknown>): VoiceStep {
	const out: VoiceStep = { model: m, send: [], stopPlayback: false };
	switch (frame.type) {
		case 'session_initialized':
			out.model = { ...m, state: 'listening' };
			break;
		case 'transcription_start':
			out.stopPlayback = true;
			if (m.state === 'speaking') {
				out.send.push({ type: 'interrupt' });
				out.model = { ...m, state: 'listening' };
			}
			break;
		case 'transcription_text':
			out.model = { ...m, interim: text(frame.text) };
			break;
		case 'transcription_end': {
			const said = (m.interim || text(frame.text)).trim();
			out.model = {
				...m,
				interim: '',
				answering: false,
				state: 'processing',
				lines: said ? [...m.lines, { role: 'user', text: said }] : m.lines
			};
			break;
		}
		case 'chat_bound':
			out.model = { ...m, chatId: text(frame.chatId) || m.chatId };
			break;
		case 'conversation_id':
			out.model = { ...m, conversationId: text(frame.id) || m.conversationId };
			break;
		case 'playback_start':
			out.model = { ...m, state: 'speaking' };
			break;
		case 'playback_end':
			out.model = { ...m, state: 'listening' };
			break;
		case 'response_text': {
			const t = text(frame.text);
			if (!t) break;
			const last = m.lines[m.lines.length - 1];
			const lines =
				m.answering && last?.role === 'agent'
					? [...m.lines.slice(0, -1), { role: 'agent' as const, text: last.text + t }]
					: [...m.lines, { role: 'agent' as const, text: t }];
			out.model = { ...m, lines, answering: true };
			break;
		}
		case 'Error':
			out.model = { ...m, error: text(frame.message) || 'Unknown server error' };
			break;
	}
	return out;
}

/** The session failed: state "error" with the message; the caller returns to idle after ERROR_RESET_MS. */
export function failVoice(m: VoiceModel, message: string): VoiceModel {
	return { ...m, state: 'error', error: message };
}

/** Float samples to 16-bit signed little-endian PCM. */
export function toPcm16(samples: Float32Array): ArrayBuffer {
	const buf = new ArrayBuffer(samples.length * 2);
	const view = new DataView(buf);
	for (let i = 0; i < samples.length; i++) {
		const s = Math.max(-1, Math.min(1, samples[i]));
		view.setInt16(i * 2, s < 0 ? Math.round(s * 0x8000) : Math.round(s * 0x7fff), true);
	}
	return buf;
}

/** Collects captured samples and gives them out in whole chunks of CHUNK_SAMPLES. */
export class Chunker {
	private buf = new Float32Array(CHUNK_SAMPLES);
	private fill = 0;

	push(samples: Float32Array): ArrayBuffer[] {
		const out: ArrayBuffer[] = [];
		let i = 0;
		while (i < samples.length) {
			const n = Math.min(CHUNK_SAMPLES - this.fill, samples.length - i);
			this.buf.set(samples.subarray(i, i + n), this.fill);
			this.fill += n;
			i += n;
			if (this.fill === CHUNK_SAMPLES) {
				out.push(toPcm16(this.buf));
				this.fill = 0;
			}
		}
		return out;
	}
}

/** The input level: root mean square of the frequency bins over 128, at most 1. */
export function inputLevel(bins: Uint8Array): number {
	if (bins.length === 0) return 0;
	let sum = 0;
	for (const b of bins) sum += b * b;
	return Math.min(1, Math.sqrt(sum / bins.length) / 128);
}

/** 16-bit signed PCM back to float samples for playback. */
export function fromPcm16(data: ArrayBuffer): Float32Array<ArrayBuffer> {
	const view = new DataView(data);
	const n = Math.floor(data.byteLength / 2);
	const out = new Float32Array(n);
	for (let i = 0; i < n; i++) out[i] = view.getInt16(i * 2, true) / 0x8000;
	return out;
}
