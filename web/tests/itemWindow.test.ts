import { describe, expect, it } from 'vitest';
import { growUp, slideDown, tailWindow, windowRange, WINDOW_INITIAL, WINDOW_MAX, WINDOW_STEP } from '../src/lib/chat/itemWindow';

const chat = (n: number, from = 0) => Array.from({ length: n }, (_, i) => `m${from + i}`);

describe('the rendered window of a long chat', () => {
	it('opens on the chat end and follows it as messages are added or loaded above', () => {
		const w = tailWindow();
		expect(windowRange(w, chat(2000))).toEqual({ start: 2000 - WINDOW_INITIAL, end: 2000 });
		expect(windowRange(w, chat(WINDOW_INITIAL - 1))).toEqual({ start: 0, end: WINDOW_INITIAL - 1 });
		expect(windowRange(w, chat(2001))).toEqual({ start: 2001 - WINDOW_INITIAL, end: 2001 });
		// Older messages put above leave the rendered ones as they were.
		const before = chat(50, 100);
		const after = [...chat(100), ...before];
		const r1 = windowRange(w, before);
		const r2 = windowRange(w, after);
		expect(after.slice(r2.start, r2.end)).toEqual(before.slice(r1.start, r1.end));
	});

	it('grows upwards step by step, then drops the bottom past the most it renders', () => {
		const ids = chat(2000);
		let w = tailWindow();
		const starts: number[] = [];
		const steps = Math.ceil((WINDOW_MAX - WINDOW_INITIAL) / WINDOW_STEP) + 3;
		for (let i = 0; i < steps; i++) {
			w = growUp(w, ids);
			const r = windowRange(w, ids);
			starts.push(r.start);
			expect(r.end - r.start).toBeLessThanOrEqual(WINDOW_MAX);
		}
		expect(starts[0]).toBe(2000 - WINDOW_INITIAL - WINDOW_STEP);
		expect(starts.every((s, i) => i === 0 || s === starts[i - 1] - WINDOW_STEP)).toBe(true);
		expect(w.tail).toBe(false);
		// Loading older messages above keeps the same ones rendered.
		const r = windowRange(w, ids);
		const more = [...chat(300, 5000), ...ids];
		const r2 = windowRange(w, more);
		expect(more.slice(r2.start, r2.end)).toEqual(ids.slice(r.start, r.end));
	});

	it('stops at the first item', () => {
		const ids = chat(60);
		let w = tailWindow();
		for (let i = 0; i < Math.ceil(60 / WINDOW_STEP); i++) w = growUp(w, ids);
		expect(windowRange(w, ids)).toEqual({ start: 0, end: 60 });
		expect(growUp(w, ids)).toBe(w);
	});

	it('slides back down to the tail, which it follows again', () => {
		const ids = chat(2000);
		let w = tailWindow();
		for (let i = 0; i < 40; i++) w = growUp(w, ids);
		const top = windowRange(w, ids);
		let steps = 0;
		while (!w.tail && steps < 200) {
			const before = windowRange(w, ids);
			w = slideDown(w, ids);
			const r = windowRange(w, ids);
			expect(r.end - r.start).toBe(before.end - before.start);
			expect(r.start).toBeGreaterThan(before.start);
			steps++;
		}
		expect(w.tail).toBe(true);
		expect(windowRange(w, ids).end).toBe(2000);
		expect(steps).toBeGreaterThan(0);
		expect(top.start).toBeLessThan(2000 - WINDOW_MAX);
		expect(slideDown(w, ids)).toBe(w);
	});

	it('falls back to the tail when its first item is gone', () => {
		const w = { tail: false, first: 'gone', count: 50 };
		expect(windowRange(w, chat(100))).toEqual({ start: 50, end: 100 });
	});
});

