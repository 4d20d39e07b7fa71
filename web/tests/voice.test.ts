import { describe, expect, it } from 'vitest';
import { CHUNK_SAMPLES, Chunker, failVoice, fromPcm16, initialVoice, inputLevel, onVoiceFrame, toPcm16, type VoiceModel } from '../src/lib/voice';

function run(frames: Record<string, unknown>[], start: VoiceModel = { ...initialVoice(), state: 'connecting' }) {
	let m = start;
	const sent: object[] = [];
	let stops = 0;
	for (const f of frames) {
		const step = onVoiceFrame(m, f);
		m = step.model;
		sent.push(...step.send);
		if (step.stopPlayback) stops++;
	}
	return { m, sent, stops };
}

describe('voice states', () => {
	it('walks a whole turn through its states with two lines', () => {
		const states: string[] = [];
		let m: VoiceModel = { ...initialVoice(), state: 'connecting' };
		for (const f of [
			{ type: 'session_initialized' },
			{ type: 'conversation_id', id: 'conv-1' },
			{ type: 'chat_bound', chatId: 'c7' },
			{ type: 'transcription_start' },
			{ type: 'transcription_text', text: 'what is the' },
			{ type: 'transcription_text', text: 'what is the time' },
			{ type: 'transcription_end' },
			{ type: 'response_text', text: 'It is ' },
			{ type: 'playback_start' },
			{ type: 'response_text', text: 'noon.' },
			{ type: 'playback_end' }
		]) {
			m = onVoiceFrame(m, f).model;
			states.push(m.state);
		}
		expect(states).toEqual(['listening', 'listening', 'listening', 'listening', 'listening', 'listening', 'processing', 'processing', 'speaking', 'speaking', 'listening']);
		expect(m.lines).toEqual([
			{ role: 'user', text: 'what is the time' },
			{ role: 'agent', text: 'It is noon.' }
		]);
		expect(m.conversationId).toBe('conv-1');
		expect(m.chatId).toBe('c7');
	});

	it('barge-in while speaking stops playback and interrupts', () => {
		const { m, sent, stops } = run([{ type: 'session_initialized' }, { type: 'playback_start' }, { type: 'transcription_start' }]);
		expect(m.state).toBe('listening');
		expect(sent).toEqual([{ type: 'interrupt' }]);
		expect(stops).toBe(1);
	});

	it('speech start while listening stops playback without an interrupt', () => {
		const { sent, stops } = run([{ type: 'session_initialized' }, { type: 'transcription_start' }]);
		expect(sent).toEqual([]);
		expect(stops).toBe(1);
	});

	it('the end text is used when there was no interim text, and a new answer starts a new line', () => {
		const { m } = run([
			{ type: 'session_initialized' },
			{ type: 'transcription_end', text: 'hello' },
			{ type: 'response_text', text: 'Hi.' },
			{ type: 'transcription_end', text: 'again' },
			{ type: 'response_text', text: 'Hi again.' }
		]);
		expect(m.lines.map((l) => `${l.role}:${l.text}`)).toEqual(['user:hello', 'agent:Hi.', 'user:again', 'agent:Hi again.']);
	});

	it('an Error frame shows its message and the call goes on', () => {
		const { m } = run([{ type: 'session_initialized' }, { type: 'Error', message: 'vendor hiccup' }]);
		expect(m.state).toBe('listening');
		expect(m.error).toBe('vendor hiccup');
		expect(run([{ type: 'Error' }]).m.error).toBe('Unknown server error');
	});

	it('a failure moves to the error state', () => {
		expect(failVoice(initialVoice(), 'Connection lost')).toMatchObject({ state: 'error', error: 'Connection lost' });
	});
});

describe('voice audio', () => {
	it('gives whole 100 ms chunks of 16-bit little-endian samples', () => {
		const c = new Chunker();
		expect(c.push(new Float32Array(1000))).toEqual([]);
		const samples = new Float32Array(CHUNK_SAMPLES * 2);
		samples[1400] = 1;
		samples[1401] = -1;
		const out = c.push(samples);
		expect(out).toHaveLength(2);
		expect(out[0].byteLength).toBe(CHUNK_SAMPLES * 2);
		// 1,000 samples came first, so sample 1,400 of this push opens the second chunk.
		const v = new DataView(out[1]);
		expect(v.getInt16(0, true)).toBe(32767);
		expect(v.getInt16(2, true)).toBe(-32768);
		expect(c.push(new Float32Array(CHUNK_SAMPLES - 1000 - 1))).toEqual([]);
		expect(c.push(new Float32Array(1))).toHaveLength(1);
	});

	it('clips samples and reads them back', () => {
		const back = fromPcm16(toPcm16(new Float32Array([2, -2, 0.5])));
		expect(back[0]).toBeCloseTo(1, 3);
		expect(back[1]).toBe(-1);
		expect(back[2]).toBeCloseTo(0.5, 3);
	});

	it('measures the level from the frequency bins', () => {
		expect(inputLevel(new Uint8Array([]))).toBe(0);
		expect(inputLevel(new Uint8Array([64, 64]))).toBe(0.5);
		expect(inputLevel(new Uint8Array([255, 255]))).toBe(1);
	});
});
