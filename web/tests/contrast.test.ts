// The muted text token stays readable: 4.5:1 or more against every surface
// colour of its theme, in the light and the dark theme.

import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const CSS = readFileSync(join(__dirname, '..', 'src', 'app.css'), 'utf8');

function themeTokens(name: string): Record<string, string> {
	const block = new RegExp(`\\[data-theme='${name}'\\]\\s*\\{([^}]*)\\}`).exec(CSS)?.[1] ?? '';
	return Object.fromEntries([...block.matchAll(/--([\w-]+):\s*(#[0-9a-fA-F]{6})\s*;/g)].map((m) => [m[1], m[2]]));
}

function luminance(hex: string): number {
	const [r, g, b] = [1, 3, 5].map((i) => {
		const c = parseInt(hex.slice(i, i + 2), 16) / 255;
		return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
	});
	return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: string, b: string): number {
	const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
	return (hi + 0.05) / (lo + 0.05);
}

describe('muted text contrast', () => {
	it('computes the known ratios', () => {
		expect(contrast('#000000', '#ffffff')).toBeCloseTo(21, 5);
		expect(contrast('#8a919d', '#ffffff')).toBeLessThan(4.5);
	});

	it.each(['clean', 'dark'])('%s: --text-3 on every surface reaches 4.5:1', (theme) => {
		const tokens = themeTokens(theme);
		expect(tokens['text-3']).toBeDefined();
		for (const surface of ['bg', 'surface', 'surface-2', 'surface-3', 'code-bg']) {
			expect(tokens[surface], surface).toBeDefined();
			expect(contrast(tokens['text-3'], tokens[surface]), `${theme} ${surface}`).toBeGreaterThanOrEqual(4.5);
		}
	});
});
