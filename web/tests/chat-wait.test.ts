import { describe, expect, it } from 'vitest';
import { MODEL_WAIT_MS, modelSilence } from '../src/lib/chat/time';

describe('waiting for the model', () => {
	it('a turn counts as waiting only after 15 s without an event', () => {
		expect(MODEL_WAIT_MS).toBe(15_000);
		const cases: [boolean, number | null, number, number | null][] = [
			[true, 1000, 1000 + 14_999, null],
			[true, 1000, 1000 + 15_000, 15_000],
			[true, 1000, 1000 + 62_000, 62_000],
			[false, 1000, 1000 + 62_000, null],
			[true, null, 99_000, null]
		];
		for (const [loading, last, now, expected] of cases) expect(modelSilence(loading, last, now)).toBe(expected);
	});
});
