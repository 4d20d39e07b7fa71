// Work put after the first frame: it runs once, after that frame and an idle
// moment, or on a timer when no frame comes (a page not shown).
import { afterEach, describe, expect, it, vi } from 'vitest';
import { afterPaint } from '../src/lib/afterPaint';

afterEach(() => {
	vi.unstubAllGlobals();
	vi.useRealTimers();
});

describe('after the first frame', () => {
	it('runs once the frame is out and the page is idle, and only once', () => {
		vi.useFakeTimers();
		const frames: (() => void)[] = [];
		const idles: (() => void)[] = [];
		vi.stubGlobal('requestAnimationFrame', (f: () => void) => frames.push(f));
		vi.stubGlobal('requestIdleCallback', (f: () => void) => idles.push(f));
		const fn = vi.fn();
		afterPaint(fn);
		expect(fn).not.toHaveBeenCalled();
		frames.shift()!();
		expect(fn).not.toHaveBeenCalled();
		idles.shift()!();
		expect(fn).toHaveBeenCalledTimes(1);
		vi.advanceTimersByTime(1000);
		expect(fn).toHaveBeenCalledTimes(1);
	});

	it('runs on a timer when no frame is painted', () => {
		vi.useFakeTimers();
		vi.stubGlobal('requestAnimationFrame', () => 0);
		vi.stubGlobal('requestIdleCallback', () => 0);
		const fn = vi.fn();
		afterPaint(fn);
		vi.advanceTimersByTime(100);
		expect(fn).not.toHaveBeenCalled();
		vi.advanceTimersByTime(200);
		expect(fn).toHaveBeenCalledTimes(1);
	});
});
