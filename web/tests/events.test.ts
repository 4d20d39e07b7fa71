import { describe, expect, it } from 'vitest';
import { agentOfSessionKey, eventCounts, eventCountsForPage } from '../src/lib/chat/events';

const KEY = 'agent:assistant:thread:c1';

describe('event filter', () => {
	it.each([
		[{ session_id: KEY }, true],
		[{}, true],
		[{ session_id: null, agentId: 'other' }, true],
		[{ session_id: 'agent:assistant:thread:c2' }, false],
		[{ session_id: 'agent:assistant:web', agentId: 'assistant' }, false]
	])('with a session key: %j -> %s', (data, counts) => {
		expect(eventCounts(data, { agentId: 'assistant', sessionKey: KEY })).toBe(counts);
	});

	it.each([
		[{ agentId: 'assistant' }, true],
		[{ agentId: 'writer', originAgentId: 'assistant' }, true],
		[{ agentId: 'writer' }, false],
		[{ session_id: KEY }, false],
		[{}, false]
	])('without a key: %j -> %s', (data, counts) => {
		expect(eventCounts(data, { agentId: 'assistant' })).toBe(counts);
	});

	it('the thread page also drops events of another named employee', () => {
		const view = { agentId: 'assistant', sessionKey: KEY };
		expect(eventCountsForPage({ session_id: KEY, agentId: 'writer' }, view)).toBe(false);
		expect(eventCountsForPage({ session_id: KEY, agentId: 'assistant' }, view)).toBe(true);
		expect(eventCountsForPage({ session_id: KEY }, view)).toBe(true);
	});

	// Data that is not an object names no session and no employee.
	it.each([[null], [undefined], ['text'], [5], [[]]])('data %j counts as data naming nothing', (data) => {
		const view = { agentId: 'assistant', sessionKey: KEY };
		expect(eventCounts(data, view)).toBe(true);
		expect(eventCountsForPage(data, view)).toBe(true);
		expect(eventCounts(data, { agentId: 'assistant' })).toBe(false);
	});

	it.each([
		['agent:sales:thread:c9', 'sales'],
		['agent:assistant:app', 'assistant'],
		['agent:', null],
		['web', null],
		[undefined, null]
	])('agent of %s', (key, id) => {
		expect(agentOfSessionKey(key)).toBe(id);
	});
});
