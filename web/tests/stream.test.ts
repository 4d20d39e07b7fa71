import { describe, expect, it } from 'vitest';
import { cutWorkingMarkers, stepSize, StreamBuffer } from '../src/lib/chat/stream';

describe('working markers', () => {
	it.each([
		['plain text', 'plain text', null],
		['_Working on the report..._', '', 'Working on the report...'],
		['Hello\n_Working: searching_\nworld', 'Helloworld', 'Working: searching'],
		['a _Working one_ b _Working two_ c', 'a  b  c', 'Working two'],
		['_not a marker_ stays', '_not a marker_ stays', null]
	])('%j', (input, text, status) => {
		expect(cutWorkingMarkers(input)).toEqual({ text, status });
	});
});

describe('stream buffer', () => {
	it.each([
		[0, 2],
		[1, 2],
		[15, 2],
		[16, 2],
		[24, 3],
		[800, 100]
	])('a buffer of %i moves %i per frame', (len, n) => {
		expect(stepSize(len)).toBe(n);
	});

	it('drains each agent on its own and keeps the text whole', () => {
		const b = new StreamBuffer();
		const text = 'x'.repeat(40);
		b.push('a', text);
		b.push('b', 'hi');
		const first = b.step();
		expect(first).toEqual([
			['a', 'x'.repeat(5)],
			['b', 'hi']
		]);
		let got = first[0][1];
		while (!b.empty) for (const [agent, chunk] of b.step()) if (agent === 'a') got += chunk;
		expect(got).toBe(text);
	});

	it('take empties one agent and leaves the other', () => {
		const b = new StreamBuffer();
		b.push('a', 'one');
		b.push('a', ' two');
		b.push('b', 'three');
		expect(b.take('a')).toBe('one two');
		expect(b.take('a')).toBe('');
		expect(b.takeAll()).toEqual([['b', 'three']]);
		expect(b.empty).toBe(true);
	});
});
