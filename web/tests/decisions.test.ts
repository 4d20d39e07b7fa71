import { describe, expect, it } from 'vitest';
import { decide, updatePending, type DecisionCalls } from '../src/lib/inbox';
import { actionableOf } from '../src/lib/notifications';
import { applyDepEvent, applyPluginEvent, depRowKey, heartbeatText, parseHeartbeat, retryBody, type DepRow } from '../src/lib/installDeps';

function recorder(learning: { status?: unknown } | null = null) {
	const calls: string[] = [];
	const api: DecisionCalls = {
		approveRun: async (id, ok) => void calls.push(`run ${id} ${ok}`),
		resolveLearning: async (id, ok) => {
			calls.push(`learn ${id} ${ok}`);
			return learning;
		},
		applyUpdate: async (id) => void calls.push(`apply ${id}`)
	};
	return { calls, api };
}

describe('inbox decisions by id', () => {
	it.each([
		['wf-approval:r1', true, null, 'approved', ['run r1 true']],
		['wf-approval:r1', false, null, 'denied', ['run r1 false']],
		['learn:l9', true, null, 'approved', ['learn l9 true']],
		['learn:l9', false, null, 'rejected', ['learn l9 false']],
		['learn:l9', true, { status: 'conflict' }, 'conflict', ['learn l9 true']],
		['artifact-update:skill:s1', true, null, 'applied', ['apply s1']],
		['artifact-update:skill:s1', false, null, 'dismissed', []]
	] as const)('%s approved=%s gives %s', async (id, ok, answer, want, wantCalls) => {
		const { calls, api } = recorder(answer);
		const act = actionableOf(id);
		expect(act).not.toBeNull();
		expect(await decide(act!, ok, api)).toBe(want);
		expect(calls).toEqual(wantCalls);
	});

	it('a failed call settles nothing', async () => {
		const api: DecisionCalls = {
			approveRun: () => Promise.reject(new Error('gone')),
			resolveLearning: () => Promise.reject(new Error('gone')),
			applyUpdate: () => Promise.reject(new Error('gone'))
		};
		await expect(decide({ kind: 'workflow', runId: 'r' }, true, api)).rejects.toThrow('gone');
		await expect(decide({ kind: 'update', itemId: 'x' }, true, api)).rejects.toThrow('gone');
	});

	it('an update is pending only while the list names it by artifact id with an update', () => {
		const list = [
			{ artifactId: 'a', updateAvailable: true },
			{ artifactId: 'b', updateAvailable: false }
		];
		expect(updatePending(list, 'a')).toBe(true);
		expect(updatePending(list, 'b')).toBe(false);
		expect(updatePending(list, 'c')).toBe(false);
		expect(updatePending(undefined, 'a')).toBe(false);
	});
});

describe('install dependency rows', () => {
	it.each([
		[{ slug: 'gmail', reference: '@orvo/mail' }, 'gmail'],
		[{ reference: '@orvo/mail' }, 'mail'],
		[{ reference: '@scope/a/b' }, 'b'],
		[{ reference: '@nothing' }, '@nothing'],
		[{ reference: 'plain/ref' }, 'plain/ref'],
		[{ reference: 'slack' }, 'slack'],
		[{}, '']
	])('%j is keyed %s', (e, key) => {
		expect(depRowKey(e)).toBe(key);
	});

	it('events add a row once and move it through its states', () => {
		let rows: DepRow[] = [];
		rows = applyDepEvent(rows, 'dep_pending', { reference: '@orvo/mail', depType: 'plugin', name: 'Mail' });
		rows = applyDepEvent(rows, 'dep_started', { reference: '@orvo/mail' });
		expect(rows).toHaveLength(1);
		expect(rows[0]).toMatchObject({ key: 'mail', state: 'installing', name: 'Mail', depType: 'plugin' });
		rows = applyDepEvent(rows, 'dep_failed', { reference: '@orvo/mail', error: 'no network' });
		expect(rows[0]).toMatchObject({ state: 'failed', error: 'no network' });
		expect(retryBody(rows[0])).toEqual({ deps: [{ depType: 'plugin', reference: '@orvo/mail', name: 'Mail', slug: '' }] });
		rows = applyDepEvent(rows, 'dep_installed', { reference: '@orvo/mail' });
		expect(rows[0]).toMatchObject({ state: 'installed', error: '' });
		rows = applyDepEvent(rows, 'dep_started', { slug: 'cal', name: 'Calendar' });
		expect(rows.map((r) => r.key)).toEqual(['mail', 'cal']);
	});

	it('ignores other events and rows without a key', () => {
		const rows = applyDepEvent([], 'dep_started', {});
		expect(rows).toEqual([]);
		expect(applyDepEvent(rows, 'dep_cascade_start', { slug: 'x' })).toEqual([]);
	});

	it('plugin events update plugin rows', () => {
		let rows = applyPluginEvent([], 'plugin_installing', 'github');
		rows = applyPluginEvent(rows, 'plugin_installed', 'github');
		expect(rows).toEqual([expect.objectContaining({ key: 'github', state: 'installed', depType: 'plugin' })]);
	});

	it.each([
		['', '', '30m'],
		['  ', undefined, '30m'],
		['1h', '', '1h'],
		['15m', '09:00-17:00', '15m|09:00-17:00']
	])('heartbeat %j window %j is stored as %s', (interval, window, want) => {
		expect(heartbeatText(interval, window)).toBe(want);
		expect(heartbeatText(parseHeartbeat(want).interval, parseHeartbeat(want).window)).toBe(want);
	});
});

describe('adding an MCP server', () => {
	it('sends an API key as its own member and a bearer token as a header', async () => {
		const { newIntegrationBody } = await import('../src/lib/mcpServers');
		expect(newIntegrationBody(' Docs ', ' https://h.test/mcp ', 'none', '')).toEqual({
			ok: true,
			value: { name: 'Docs', serverUrl: 'https://h.test/mcp', serverType: 'http', authType: 'none' }
		});
		expect(newIntegrationBody('D', 'http://h.test', 'api_key', ' k1 ')).toMatchObject({ ok: true, value: { authType: 'api_key', apiKey: 'k1' } });
		expect(newIntegrationBody('D', 'http://h.test', 'bearer', 't1')).toMatchObject({
			ok: true,
			value: { authType: 'none', metadata: { headers: { Authorization: 'Bearer t1' } } }
		});
	});

	it.each([
		['', 'https://h.test', 'none', '', 'mcp.nameRequired'],
		['D', 'ftp://h.test', 'none', '', 'mcp.urlInvalid'],
		['D', 'rm -rf /', 'none', '', 'mcp.urlInvalid'],
		['D', 'https://h.test', 'api_key', ' ', 'mcp.secretRequired']
	] as const)('refuses %j %j %s', async (name, url, auth, secret, error) => {
		const { newIntegrationBody } = await import('../src/lib/mcpServers');
		expect(newIntegrationBody(name, url, auth, secret)).toEqual({ ok: false, error });
	});
});

describe('adding a command (stdio) MCP server', () => {
	it('lists the program and one argument per line, spaces kept inside an argument', async () => {
		const { newCommandBody } = await import('../src/lib/mcpServers');
		expect(newCommandBody(' Files ', ' npx ', '-y\n @scope/server \n\n/home/me/My Documents\n')).toEqual({
			ok: true,
			value: { mcpServers: { Files: { command: 'npx', args: ['-y', '@scope/server', '/home/me/My Documents'] } } }
		});
		expect(newCommandBody('F', 'srv', '')).toEqual({ ok: true, value: { mcpServers: { F: { command: 'srv', args: [] } } } });
		expect(newCommandBody(' ', 'srv', '')).toEqual({ ok: false, error: 'mcp.nameRequired' });
		expect(newCommandBody('F', '  ', '')).toEqual({ ok: false, error: 'mcp.commandRequired' });
	});
});

describe('install inputs', () => {
	it('start from the saved value, else the default, else empty', async () => {
		const { inputDefaults } = await import('../src/lib/installSetup');
		const fields = [{ key: 'city' }, { key: 'units', default: 'metric' }, { key: 'count', default: 3 }, { key: 'note' }];
		expect(inputDefaults(fields, '{"city":"Oslo"}')).toEqual({ city: 'Oslo', units: 'metric', count: '3', note: '' });
		expect(inputDefaults(fields, 'not json')).toEqual({ city: '', units: 'metric', count: '3', note: '' });
		expect(inputDefaults(fields, '[1]')).toEqual({ city: '', units: 'metric', count: '3', note: '' });
	});
});

describe('store answers', () => {
	it('reads products under their list names and drops entries without an id', async () => {
		const { productList, storeKind } = await import('../src/lib/store');
		expect(productList({ products: [{ id: 'p1', name: 'Mail', type: 'plugin' }, { name: 'no id' }, 3] })).toEqual([
			{ id: 'p1', name: 'Mail', description: '', type: 'plugin', installed: false }
		]);
		expect(productList({ items: [{ productId: 7, title: 'T', installed: true }] })).toEqual([
			{ id: '7', name: 'T', description: '', type: '', installed: true }
		]);
		expect(productList([{ slug: 's' }]).map((p) => p.name)).toEqual(['s']);
		expect(productList(null)).toEqual([]);
		expect(productList({ products: 'x' })).toEqual([]);
		expect(storeKind('plugins')).toBe('plugins');
		expect(storeKind('evil')).toBe('');
	});
});

describe('document previews', () => {
	it('reads a deck through its PDF rendering and keeps other addresses', async () => {
		const { previewUrl } = await import('../src/lib/chat/workpanel');
		expect(previewUrl('/api/v1/files/out/deck.pptx', 'pptx')).toBe('/api/v1/files/out/deck.pptx?preview=pdf');
		expect(previewUrl('/api/v1/files/out/deck.pptx?v=2', 'pptx')).toBe('/api/v1/files/out/deck.pptx?v=2&preview=pdf');
		expect(previewUrl('/api/v1/files/out/a.pdf', 'pdf')).toBe('/api/v1/files/out/a.pdf');
	});

	it('shows a sheet as text cells with the 500-row rule', async () => {
		const { rowsPreview, sheetRows } = await import('../src/lib/csv');
		const data: unknown[][] = [['name', 'when', 'n'], ...Array.from({ length: 700 }, (_, i) => [`r${i}`, new Date(Date.UTC(2026, 0, 1)), i === 0 ? null : i])];
		const p = rowsPreview(sheetRows(data));
		expect(p.header).toEqual(['name', 'when', 'n']);
		expect(p.rows).toHaveLength(500);
		expect(p.total).toBe(700);
		expect(p.rows[0]).toEqual(['r0', '2026-01-01T00:00:00.000Z', '']);
		expect(rowsPreview(sheetRows([])).rows).toEqual([]);
	});
});

describe('sharing to a Kinn', () => {
	it('reads targets and sends one channel or one member', async () => {
		const { readTargets, shareBody, choiceName } = await import('../src/lib/kinnShare');
		const tg = readTargets({
			connected: true,
			channels: [{ channelId: 'c1', channelName: 'general', kinnName: 'Team' }, { channelName: 'no id' }],
			members: [{ kinnId: 'k', botId: 'b1', botName: 'Ada', kinnName: 'Team', isOnline: true }, 7]
		});
		expect(tg.channels).toHaveLength(1);
		expect(tg.members).toHaveLength(1);
		expect(shareBody('http://x/f.pdf', 'hi', { channel: tg.channels[0] })).toEqual({ artifact: 'http://x/f.pdf', text: 'hi', channelId: 'c1', toBotId: '' });
		expect(shareBody('u', '', { member: tg.members[0] })).toEqual({ artifact: 'u', text: '', channelId: '', toBotId: 'b1' });
		expect(choiceName({ member: tg.members[0] })).toBe('Ada');
		expect(readTargets(null)).toEqual({ connected: false, channels: [], members: [] });
	});
});

describe('billing answers', () => {
	it('reads invoices and keeps only https addresses', async () => {
		const { invoiceList, redirectUrl } = await import('../src/lib/billing');
		const list = invoiceList({ invoices: [{ id: 'in_1', amountCents: 1250, date: 1767225600, url: 'https://pay.example/in_1' }, { id: 'in_2', amount: '$3', url: 'javascript:alert(1)' }, {}] });
		expect(list.map((i) => [i.id, i.amount, i.url])).toEqual([
			['in_1', '$12.50', 'https://pay.example/in_1'],
			['in_2', '$3', '']
		]);
		expect(redirectUrl({ url: 'https://portal.example/s' })).toBe('https://portal.example/s');
		expect(redirectUrl({ url: 'http://evil.example' })).toBe('');
		expect(redirectUrl(null)).toBe('');
	});
});

describe('MCP tool permissions', () => {
	it('keeps every own setting and changes one, clears one, or the default', async () => {
		const { permissionsBody } = await import('../src/lib/mcpServers');
		const tools = [
			{ name: 'search', description: null, effective: 'allow', override: 'allow' },
			{ name: 'write', description: null, effective: 'ask', override: null },
			{ name: 'drop', description: null, effective: 'deny', override: 'deny' }
		];
		expect(permissionsBody('ask', tools, { tool: 'write', access: 'deny' })).toEqual({ default: 'ask', tools: { search: 'allow', write: 'deny', drop: 'deny' } });
		expect(permissionsBody('ask', tools, { tool: 'search', access: null })).toEqual({ default: 'ask', tools: { drop: 'deny' } });
		expect(permissionsBody('ask', tools, { default: 'allow' })).toEqual({ default: 'allow', tools: { search: 'allow', drop: 'deny' } });
	});
});
