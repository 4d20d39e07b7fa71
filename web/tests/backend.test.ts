import { describe, expect, it } from 'vitest';
import { computeBackendBase, joinBackend, toWsBase, tunnelPrefix } from '../src/lib/backend';

const ID = '0a1b2c3d-4e5f-6789-abcd-ef0123456789';

describe('tunnel prefix', () => {
	it.each([
		[`/t/${ID}`, `/t/${ID}`],
		[`/t/${ID}/assistant/threads`, `/t/${ID}`],
		[`/t/${ID.toUpperCase()}/x`, `/t/${ID.toUpperCase()}`],
		[`/t/${ID.slice(1)}/x`, ''], // 35 characters
		[`/t/${ID.slice(0, -1)}g/x`, ''], // a letter that is not hexadecimal
		[`/t/${ID}0/x`, ''], // 37 characters
		[`/x/t/${ID}`, ''],
		['/assistant/threads', '']
	])('%s -> %s', (path, prefix) => {
		expect(tunnelPrefix(path)).toBe(prefix);
	});

	it('goes into every API and socket address', () => {
		const base = computeBackendBase({ origin: 'https://relay.example', pathname: `/t/${ID}/assistant/threads/c1` });
		expect(base).toBe(`https://relay.example/t/${ID}`);
		expect(joinBackend(base, '/api/v1/agents')).toBe(`https://relay.example/t/${ID}/api/v1/agents`);
		expect(toWsBase(base) + '/ws').toBe(`wss://relay.example/t/${ID}/ws`);
		expect(toWsBase('http://localhost:27895')).toBe('ws://localhost:27895');
	});

	it('a base path wins over the tunnel prefix', () => {
		expect(computeBackendBase({ origin: 'http://h', pathname: `/t/${ID}/x` }, '/base')).toBe('http://h/base');
	});
});

describe('backendUrl', () => {
	it.each([
		['/api/v1/files/a.png', 'http://h/api/v1/files/a.png'],
		['//cdn.example/a.png', '//cdn.example/a.png'],
		['https://x.example/a', 'https://x.example/a'],
		['relative/path', 'relative/path']
	])('%s', (path, url) => {
		expect(joinBackend('http://h', path)).toBe(url);
	});
});
