import { describe, expect, it } from 'vitest';
import { activeIds, agentRows, hasSwitch, toEmployees } from '../src/lib/agents';
import { sessionHref, sessionTitle } from '../src/lib/pages/activity';
import { moveFor } from '../src/lib/moves';
import { SETTINGS_PAGES, visibleSettings } from '../src/lib/settingsNav';
import { actionableOf, addPage, decisionLabel, markAllRead, markRead, noticeRows, removeNotice, toNotice, unread } from '../src/lib/notifications';
import { fullAccessAllowed, initialPermissions, localOffers } from '../src/lib/onboarding';
import { canAskForModels, changedProviderBody, defaultProviderName, missingModel, modelListAsk, newProviderBody, servedModels } from '../src/lib/providerTypes';
import { failureReason, isNotImplemented, loadFailure } from '../src/lib/unavailable';
import { makeFailure } from '../src/lib/api';
import type { NoticeFrame } from '../src/lib/wire';

describe('employee list', () => {
	const rows = [
		{ id: 'zed', name: 'Zed' },
		{ id: 'app-b', name: 'Board', isApp: true },
		{ id: 'ada', name: 'Ada', displayName: 'Ada Lovelace' },
		{ id: 'assistant', name: 'Assistant' },
		{ id: 'app-a', name: 'Atlas', isApp: true },
		{ name: 'no id' }
	];

	it('puts the assistant first, then employees by name, then apps by name', () => {
		const list = toEmployees(rows, new Set());
		expect(list.map((e) => e.id)).toEqual(['assistant', 'ada', 'zed', 'app-a', 'app-b']);
		// The agent's own name wins over the heading of its AGENT.md.
		expect(list[1].name).toBe('Ada');
	});

	it('an assistant that is an app is ordered with the apps', () => {
		const list = toEmployees(
			[
				{ id: 'assistant', name: 'Zulu', isApp: true },
				{ id: 'b', name: 'Bee' }
			],
			new Set()
		);
		expect(list.map((e) => e.id)).toEqual(['b', 'assistant']);
	});

	it('is online exactly while in the active list, read by agentId', () => {
		const active = activeIds(agentRows({ agents: [{ agentId: 'zed', name: 'Zed' }, { id: 'legacy' }, 'bare'] }));
		expect([...active].sort()).toEqual(['bare', 'legacy', 'zed']);
		const list = toEmployees(rows, active);
		expect(list.find((e) => e.id === 'zed')?.status).toBe('online');
		expect(list.find((e) => e.id === 'ada')?.status).toBe('paused');
	});

	it('reads the list bare or under agents or data, and nothing from other shapes', () => {
		expect(agentRows([{ id: 'a' }])).toHaveLength(1);
		expect(agentRows({ agents: [{ id: 'a' }], total: 1 } as never)).toHaveLength(1);
		expect(agentRows({ data: [{ id: 'a' }] })).toHaveLength(1);
		expect(agentRows(null)).toEqual([]);
		expect(agentRows({} as never)).toEqual([]);
	});

	it('gives every employee but the assistant a switch', () => {
		expect(hasSwitch('assistant')).toBe(false);
		expect(hasSwitch('ada')).toBe(true);
	});
});

describe('settings navigation', () => {
	const ids = (dev: boolean) => visibleSettings(dev).map((p) => p.id);

	it('lists every page in order in developer mode', () => {
		expect(ids(true)).toEqual(SETTINGS_PAGES.map((p) => p.id));
		expect(SETTINGS_PAGES.find((p) => p.id === 'events')?.label).toBe('System Events');
	});

	it('without developer mode hides routing, secrets and events but keeps providers', () => {
		const shown = ids(false);
		for (const hidden of ['routing', 'secrets', 'events']) expect(shown).not.toContain(hidden);
		expect(shown).toContain('providers');
		expect(shown).toContain('permissions');
		expect(shown.slice(0, 2)).toEqual(['account', 'profile']);
		expect(shown.at(-1)).toBe('about');
	});
});

describe('route moves', () => {
	it.each([
		['/', '/assistant/threads'],
		['/events', '/settings/events'],
		['/skills', '/settings/skills'],
		['/skills/', '/settings/skills'],
		['/upgrade', '/pricing'],
		['/settings', '/settings/account'],
		['/marketplace/plugins', '/marketplace?kind=plugins'],
		['/marketplace/agents', '/marketplace?kind=agents'],
		['/ada/settings', '/ada/settings/general'],
		['/marketplace/plugins/slack', null],
		['/marketplace/categories', null],
		['/settings/account', null],
		['/inbox', null],
		['/ada/threads', null],
		['/settings/settings', null],
		['/assistant', null]
	])('%s moves to %s', (from, to) => {
		expect(moveFor(from)).toBe(to);
	});
});

describe('notification list', () => {
	const frame = (i: number, extra: Partial<NoticeFrame> = {}): NoticeFrame => ({
		id: `n${i}`,
		type: 'info',
		title: `T${i}`,
		body: null as never,
		createdAt: 100 - i,
		readAt: null,
		...extra
	});
	const page = (from: number, count: number) => Array.from({ length: count }, (_, k) => frame(from + k));

	it('reads the server form: readAt marks read, actionUrl is the link, type defaults to system', () => {
		const n = toNotice({ id: 'x', title: 'Hi', readAt: 5, actionUrl: '/inbox', agentId: null });
		expect(n).toMatchObject({ id: 'x', type: 'system', title: 'Hi', body: '', read: true, link: '/inbox' });
		expect(n.agentId).toBeUndefined();
		expect(toNotice({ id: 'y', readAt: null }).read).toBe(false);
		expect(toNotice({ id: 'z', readAt: 0 }).read).toBe(true);
	});

	it('has more while the last page was full, and adds later pages without duplicates', () => {
		const first = addPage([], page(0, 50));
		expect(first.more).toBe(true);
		expect(first.list).toHaveLength(50);
		// The list moved by one while paging: the next page repeats its first notice.
		const second = addPage(first.list, page(49, 10));
		expect(second.more).toBe(false);
		expect(second.list.map((n) => n.id)).toEqual(page(0, 59).map((f) => f.id));
		expect(addPage([], page(0, 49)).more).toBe(false);
		expect(addPage([], []).more).toBe(false);
		expect(addPage([], [frame(1), frame(1)]).list).toHaveLength(1);
	});

	it('reads the list bare or under notifications', () => {
		expect(noticeRows({ notifications: [frame(1)] })).toHaveLength(1);
		expect(noticeRows([frame(1)])).toHaveLength(1);
		expect(noticeRows(null)).toEqual([]);
	});

	it('marks one read, all read, and removes one without touching the others', () => {
		const list = addPage([], [frame(1), frame(2), frame(3, { readAt: 9 })]).list;
		expect(unread(list)).toBe(2);
		const one = markRead(list, 'n1');
		expect(one.map((n) => n.read)).toEqual([true, false, true]);
		expect(list[0].read).toBe(false);
		expect(unread(markAllRead(list))).toBe(0);
		expect(removeNotice(list, 'n2').map((n) => n.id)).toEqual(['n1', 'n3']);
	});

	it.each([
		['wf-approval:run-7', { kind: 'workflow', runId: 'run-7' }],
		['learn:42', { kind: 'learning', learningId: '42' }],
		['artifact-update:skill:web-search:item-9', { kind: 'update', itemId: 'item-9' }],
		['artifact-update:only', null],
		['wf-approval:', null],
		['learn:', null],
		['n1', null]
	])('id %s is actionable as %o', (id, want) => {
		expect(actionableOf(id)).toEqual(want);
	});
});

describe('inbox decisions', () => {
	it.each([
		['approved', 'Approved'],
		['denied', 'Denied'],
		['rejected', 'Denied'],
		['conflict', 'Skill changed — discarded'],
		['applied', 'Updated'],
		['pending', null],
		[undefined, null]
	])('%s reads %s', (state, label) => {
		expect(decisionLabel(state)).toBe(label);
	});
});

describe('onboarding permissions', () => {
	const caps = ['chat', 'file', 'shell', 'web', 'contacts', 'desktop', 'media', 'system'].map((key) => ({ key }));

	it('starts chat, file and web on and the rest off, unless a choice is saved', () => {
		const start = initialPermissions(caps, [
			{ tool: 'shell', allowed: true },
			{ tool: 'web', allowed: false }
		]);
		expect(start).toEqual({ chat: true, file: true, shell: true, web: false, contacts: false, desktop: false, media: false, system: false });
	});

	it.each([
		[false, 'ENABLE', false],
		[true, 'enable', false],
		[true, 'ENABL', false],
		[true, ' ENABLE ', true]
	])('full access with risks accepted %s and %j typed: %s', (risks, typed, ok) => {
		expect(fullAccessAllowed(risks, typed)).toBe(ok);
	});
});

describe('onboarding offers of model services on this computer', () => {
	const lm = { baseUrl: 'http://127.0.0.1:1234/v1', models: ['qwen3-4b', 'llama-3.2-1b'] };
	const ollamaV1 = { baseUrl: 'http://127.0.0.1:11434/v1', models: ['llama3:latest'] };
	it.each([
		['nothing found', null, null, []],
		['Ollama down, one service', { available: false, models: [] }, { services: [lm] }, [{ provider: 'deepseek', baseUrl: lm.baseUrl, model: 'qwen3-4b' }]],
		[
			'Ollama found: its /v1 is not offered twice',
			{ available: true, models: ['llama3:latest'] },
			{ services: [ollamaV1, lm] },
			[
				{ provider: 'ollama', baseUrl: 'http://localhost:11434', model: 'llama3:latest' },
				{ provider: 'deepseek', baseUrl: lm.baseUrl, model: 'qwen3-4b' }
			]
		],
		['Ollama without models: its /v1 stays', { available: true, models: [] }, { services: [ollamaV1] }, [{ provider: 'deepseek', baseUrl: ollamaV1.baseUrl, model: 'llama3:latest' }]],
		['a service listing no usable model', null, { services: [{ baseUrl: lm.baseUrl, models: [''] }, { models: ['x'] }] }, []]
	] as const)('%s', (_name, ollama, services, offers) => {
		expect(localOffers(ollama as never, services as never)).toEqual(offers);
	});
});

describe('provider form', () => {
	const base = { name: ' Mine ', apiKey: 'k', baseUrl: ' http://127.0.0.1:9/v1 ', model: '' };

	it('sends the base URL only for the types that use it, and no key for ollama', () => {
		expect(newProviderBody({ ...base, provider: 'openai' })).toEqual({ provider: 'openai', name: 'Mine', apiKey: 'k' });
		expect(newProviderBody({ ...base, provider: 'deepseek', model: 'm1' })).toEqual({
			provider: 'deepseek',
			name: 'Mine',
			apiKey: 'k',
			baseUrl: 'http://127.0.0.1:9/v1',
			model: 'm1'
		});
		expect(newProviderBody({ ...base, provider: 'ollama' })).toEqual({ provider: 'ollama', name: 'Mine', baseUrl: 'http://127.0.0.1:9/v1' });
	});

	it('stores a keyless service on this computer as one that needs no key', () => {
		const keyless = { provider: 'deepseek', name: 'Here', apiKey: '', model: 'm1' };
		for (const baseUrl of ['http://127.0.0.1:8080/v1', 'http://localhost:1234/v1', 'http://[::1]:8000/v1']) {
			expect(newProviderBody({ ...keyless, baseUrl })).toEqual({ provider: 'deepseek', name: 'Here', baseUrl, model: 'm1', authType: 'local' });
		}
		// A service elsewhere, or one given a key, keeps asking for its key.
		expect(newProviderBody({ ...keyless, baseUrl: 'https://api.example.com/v1' }).authType).toBeUndefined();
		expect(newProviderBody({ ...keyless, baseUrl: 'http://127.0.0.1.example.com/v1' }).authType).toBeUndefined();
		expect(newProviderBody({ ...keyless, apiKey: 'k', baseUrl: 'http://127.0.0.1:8080/v1' }).authType).toBeUndefined();
		expect(newProviderBody({ ...keyless, provider: 'openai', baseUrl: 'http://127.0.0.1:8080/v1' }).authType).toBeUndefined();
	});

	it('names a profile left unnamed after its type', () => {
		expect(defaultProviderName('deepseek')).toBe('DeepSeek');
		expect(defaultProviderName('openai')).toBe('OpenAI');
		expect(defaultProviderName('other')).toBe('other');
	});

	const stored = { name: 'Mine', model: 'm1', baseUrl: 'http://127.0.0.1:9/v1' };
	const values = { provider: 'deepseek', name: 'Mine', apiKey: '', baseUrl: 'http://127.0.0.1:9/v1', model: 'm1' };
	it.each([
		['nothing changed', {}, {}],
		['a new model', { model: ' m2 ' }, { model: 'm2' }],
		['a new key, the rest kept', { apiKey: 'k2' }, { apiKey: 'k2' }],
		['a new name and address', { name: 'Other', baseUrl: 'http://127.0.0.1:10/v1' }, { name: 'Other', baseUrl: 'http://127.0.0.1:10/v1' }],
		['emptied fields keep the stored values', { name: ' ', model: '', baseUrl: '' }, {}],
		['no address for a type without one', { provider: 'openai', baseUrl: 'http://x/v1' }, {}]
	])('an edit sends only what changed: %s', (_, change, body) => {
		expect(changedProviderBody(stored, { ...values, ...change })).toEqual(body);
	});

	it('asks the program for the models of the service the form names, a stored profile by its id', () => {
		const form = { provider: 'deepseek', name: '', apiKey: 'sk', baseUrl: ' http://127.0.0.1:9/v1 ', model: '' };
		expect(modelListAsk(form)).toEqual({ provider: 'deepseek', baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk' });
		expect(modelListAsk({ ...form, apiKey: '', baseUrl: '' }, 'p1')).toEqual({ profileId: 'p1' });
		expect(modelListAsk({ ...form, provider: 'openai' })).toEqual({ provider: 'openai', apiKey: 'sk' });
		expect(modelListAsk({ ...form, provider: 'ollama' })).toEqual({ provider: 'ollama', baseUrl: 'http://127.0.0.1:9/v1' });
		expect(canAskForModels({ ...form, baseUrl: ' ' })).toBe(false);
		expect(canAskForModels({ ...form, baseUrl: ' ' }, 'p1')).toBe(true);
		expect(canAskForModels({ ...form, provider: 'anthropic', apiKey: '' })).toBe(false);
		expect(canAskForModels({ ...form, provider: 'anthropic' })).toBe(true);
		expect(canAskForModels({ ...form, provider: 'ollama', apiKey: '' })).toBe(true);
		expect(canAskForModels({ ...form, provider: 'nope' })).toBe(false);
	});

	it.each([
		['a list', async () => ({ models: ['a', '', 'b'] }), { ids: ['a', 'b'], reason: '' }],
		['the reason of an unread list', async () => ({ models: [], reason: 'the service refused the key (HTTP 401)' }), { ids: [], reason: 'the service refused the key (HTTP 401)' }],
		['an empty list without a reason', async () => ({ models: [] }), { ids: [], reason: 'the service lists no models' }],
		[
			'a failed call',
			async () => {
				throw new Error('validation error: provider required');
			},
			{ ids: [], reason: 'validation error: provider required' }
		]
	])('reads the served models from the program: %s', async (_, post, expected) => {
		expect(await servedModels({ provider: 'deepseek' }, post)).toEqual(expected);
	});

	it('never lets a service of its own be saved without a model', () => {
		const form = { provider: 'deepseek', name: '', apiKey: 'sk', baseUrl: 'http://127.0.0.1:9/v1', model: '' };
		expect(missingModel(form, { ids: [], reason: 'could not reach it' })).toBe('Choose or type the model this service should use (the model list could not be read: could not reach it).');
		expect(missingModel(form, null)).toBe('Choose or type the model this service should use.');
		expect(missingModel({ ...form, model: 'm' }, null)).toBe('');
		expect(missingModel({ ...form, provider: 'openai' }, null)).toBe('');
	});
});

describe('routes not built yet', () => {
	it('tells a 501 answer from other failures', () => {
		const na = makeFailure('not implemented', 501, { error: 'not implemented' });
		expect(isNotImplemented(na)).toBe(true);
		expect(loadFailure(na, 'Failed to load providers')).toBe('Not available yet');
		const other = makeFailure('boom', 500, {});
		expect(isNotImplemented(other)).toBe(false);
		expect(loadFailure(other, 'Failed to load providers')).toBe('Failed to load providers');
		expect(isNotImplemented(new Error('network'))).toBe(false);
	});

	it.each([
		['the server\'s reason', makeFailure('not connected to OrvoAI', 500, { error: 'not connected to OrvoAI' }), 'not connected to OrvoAI'],
		['a 501', makeFailure('not implemented', 501, { error: 'not implemented' }), 'Not available yet'],
		['an answer without a reason', makeFailure('HTTP 502', 502, {}), 'Failed to load categories'],
		['no answer at all', new TypeError('Failed to fetch'), 'Failed to load categories']
	])('a failed call shows %s', (_, e, shown) => {
		expect(failureReason(e, 'Failed to load categories')).toBe(shown);
	});
});

describe('activity session titles', () => {
	const parts = {
		agentName: (id: string) => ({ assistant: 'Orvo', ada: 'Ada' })[id] ?? id,
		chatTitle: (id: string) => ({ c1: 'Trip plans' })[id],
		chatWith: (agent: string) => `Chat with ${agent}`,
		agentPart: (agent: string, what: string) => `${agent} · ${what}`
	};
	it.each([
		[{ name: 'agent:assistant:thread:c1' }, 'Trip plans'],
		[{ name: 'agent:assistant:thread:c2' }, 'Chat with Orvo'],
		[{ name: 'agent:ada:help:workflow' }, 'Ada · help workflow'],
		[{ name: 'agent:ada', activeChatId: 'c1' }, 'Trip plans'],
		[{ name: 'agent:ada' }, 'Chat with Ada'],
		[{ name: 'agent:ada:thread:c1', customLabel: 'Mine' }, 'Mine'],
		[{ name: 'main' }, 'main']
	])('%o reads %s', (s, title) => {
		expect(sessionTitle(s, parts)).toBe(title);
	});
	it('leads to the chat of the session', () => {
		expect(sessionHref({ name: 'agent:ada:thread:c1' })).toBe('/ada/threads/c1');
		expect(sessionHref({ name: 'agent:ada:main', scopeId: 'ada', activeChatId: 'c3' })).toBe('/ada/threads/c3');
		expect(sessionHref({ name: 'agent:ada:main', scopeId: 'ada', activeChatId: '' })).toBeNull();
	});
});
