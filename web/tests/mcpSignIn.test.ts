import { describe, expect, it } from 'vitest';
import { signInAddress, signInNeed } from '../src/lib/mcpServers';

describe('MCP sign-in', () => {
	it.each([
		['oauth', 'needs_reauth', 'reauth'],
		['none', 'needs_reauth', 'signin'],
		['api_key', 'needs_reauth', 'signin'],
		['oauth', null, 'signin'],
		['oauth', 'error', 'signin'],
		['oauth', 'connected', null],
		['none', null, null],
		['api_key', 'error', null]
	] as const)('auth %s, status %s needs %s', (authType, connectionStatus, want) => {
		expect(signInNeed({ authType, connectionStatus })).toBe(want);
	});

	it.each([
		[{ authUrl: 'https://auth.test/authorize?client_id=a&state=s' }, 'https://auth.test/authorize?client_id=a&state=s'],
		[{ authUrl: 'http://127.0.0.1:9/authorize' }, 'http://127.0.0.1:9/authorize'],
		[{ authUrl: 'javascript:alert(1)' }, null],
		[{ authUrl: 'https://a.test/x y' }, null],
		[{ authUrl: 7 }, null],
		[{}, null],
		[null, null]
	])('address of %j is %s', (answer, want) => {
		expect(signInAddress(answer)).toBe(want);
	});
});
