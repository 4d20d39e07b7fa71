import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { ChatSession } from '../src/lib/chat/session.svelte';
import { shared } from '../src/lib/state.svelte';
import type { Employee } from '../src/lib/chat/types';

function session() {
	const handlers = new Map<string, ((d: unknown) => unknown)[]>();
	const s = new ChatSession({
		agentId: 'assistant',
		sessionKey: 'agent:assistant:thread:c1',
		socket: {
			on(type, h) {
				handlers.set(type, [...(handlers.get(type) ?? []), h]);
				return () => {};
			},
			send() {}
		},
		frame: null,
		timeOf: () => 'now'
	});
	const emit = (type: string, data: unknown) => (handlers.get(type) ?? []).forEach((h) => h(data));
	return { s, emit };
}

const ada: Employee = { id: 'ada', name: 'Ada', role: '', initial: 'A', status: 'online', color: '#000', isApp: false };

describe('runes state in the page', () => {
	it('an effect that reads the session follows its sends and frames', () => {
		const { s, emit } = session();
		const seen: string[] = [];
		const stop = $effect.root(() => {
			$effect(() => {
				seen.push(s.snapshot.items.map((i) => (i.kind === 'assistant' || i.kind === 'user' ? i.content : i.kind)).join('|'));
			});
		});
		flushSync();
		s.send('hi');
		flushSync();
		emit('chat_stream', { content: 'hello', session_id: 'agent:assistant:thread:c1' });
		flushSync();
		stop();
		expect(seen).toEqual(['', 'hi', 'hi|hello']);
	});

	it('an action called from an effect does not make the effect follow the session', () => {
		const { s } = session();
		let runs = 0;
		const stop = $effect.root(() => {
			$effect(() => {
				runs++;
				s.setAllAgents(shared.employees);
			});
		});
		flushSync();
		s.send('hi');
		flushSync();
		shared.employees = [ada];
		flushSync();
		stop();
		shared.employees = [];
		expect(runs).toBe(2);
		expect(s.snapshot.allAgents).toEqual([ada]);
	});

	it('a shared field assigned anew reaches its readers; one assigned its own value does not', () => {
		const seen: boolean[] = [];
		const stop = $effect.root(() => {
			$effect(() => {
				seen.push(shared.paletteOpen);
			});
		});
		flushSync();
		shared.paletteOpen = true;
		flushSync();
		shared.paletteOpen = true;
		flushSync();
		shared.paletteOpen = false;
		flushSync();
		stop();
		expect(seen).toEqual([false, true, false]);
	});
});
