import { describe, expect, it } from 'vitest';
import { paths } from '../src/lib/api';

// The URL builders generated from the wire contract: each parameter is one
// path segment, encoded; a catch-all parameter keeps its slashes.
describe('paths', () => {
	it.each([
		['a route without parameters', paths.listChats(), '/api/v1/chats'],
		['a parameter', paths.showChat('c1'), '/api/v1/chats/c1'],
		['a parameter that needs encoding', paths.showChat('a/b c?'), '/api/v1/chats/a%2Fb%20c%3F'],
		['a number', paths.deleteMemory(7), '/api/v1/memories/7'],
		['two parameters', paths.updateModel('open ai', 'gpt/4'), '/api/v1/models/open%20ai/gpt%2F4'],
		['a catch-all', paths.serveFile('/tmp/my dir/a#b.txt'), '/api/v1/files/tmp/my%20dir/a%23b.txt'],
		['a route sharing its handler name', paths.mcpServers(), '/api/v1/mcp/servers']
	])('%s', (_what, got, want) => {
		expect(got).toBe(want);
	});
});
