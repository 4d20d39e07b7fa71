// A whole install from the marketplace through the install dialog, against
// the C++ fake of the cloud and marketplace in tests/support: the product
// page of an agent, Install, the agent's inputs, its check-in schedule
// ("30m" offered), the activation, and "{name} installed", with the skill it
// depends on installed in the background as a row of the dialog. The fake's
// log shows the redeemed codes and the skill's lookup.
//
//   npm run e2e          (needs the program and the test peers built)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { api, completeSetup, notBuiltCalls, openPage, startRun } from './browser-run.mjs';
import { startPeers } from './remote-peers.mjs';

const TOKEN = 'tok-e2e-marketplace';
const AGENT_CODE = 'AGNT-ABCD-EF12';
const SKILL_CODE = 'SKIL-ABCD-EF23';

const agentDetail = {
	id: 'a1',
	name: 'Desk Helper',
	slug: 'desk-helper',
	type: 'agent',
	version: '1.0.0',
	description: 'Keeps the desk tidy',
	code: AGENT_CODE,
	typeConfig: {
		inputs: [{ key: 'team', label: 'Team name', required: true }],
		skills: [SKILL_CODE],
		workflows: { checkin: { trigger: { type: 'heartbeat', interval: '30m' }, activities: [{ id: 'look', intent: 'look at the desk' }] } }
	}
};
const skillDetail = {
	id: 'sk1',
	name: 'Web Search',
	slug: 'web-search',
	version: '1.2.0',
	description: 'Finds pages',
	contentMd: '---\nname: web-search\ndescription: Finds pages\n---\nSearch the web.\n'
};

test('marketplace: an agent installed through the dialog with its inputs, schedule and a dependency', { timeout: 300_000 }, async (t) => {
	const peers = await startPeers(t, {
		cloud: {
			token: TOKEN,
			routes: [
				{ method: 'GET', target: '/api/v1/skills/a1', body: agentDetail, times: 20 },
				{ method: 'GET', target: '/api/v1/agents/desk-helper', status: 404, body: { error: 'none' }, times: 5 },
				{
					method: 'POST',
					target: '/api/v1/codes/redeem',
					body: { status: 'ok', artifact: { id: 'a1', name: 'Desk Helper', type: 'agent', code: AGENT_CODE } }
				},
				{
					method: 'POST',
					target: '/api/v1/codes/redeem',
					body: { status: 'ok', artifact: { id: 'sk1', name: 'Web Search', type: 'skill', code: SKILL_CODE } }
				},
				{ method: 'GET', target: '/api/v1/skills/sk1', body: skillDetail, times: 5 },
				{ method: 'GET', target: '/api/v1/apps/a1/download/*', status: 404, body: { error: 'none' }, times: 5 },
				{ method: 'GET', target: '/api/v1/apps/sk1/download/*', status: 404, body: { error: 'none' }, times: 5 }
			]
		}
	});
	const run = await startRun(t, { env: { ORVOAI_API_URL: peers.cloud, ORVO_BOT_ID: '0f0e0d0c-0b0a-4908-8706-050403020100' } });
	const { orvo, shots, pageErrors } = run;
	await api(run, 'POST', '/providers', { name: 'OrvoAI', provider: 'orvoai', apiKey: TOKEN });
	await completeSetup(run);
	const page = await openPage(run);
	const unexpected = notBuiltCalls(page);

	await page.goto(orvo.base + '/marketplace/agents/a1');
	await page.getByText('Keeps the desk tidy').first().waitFor();
	await page.getByRole('button', { name: 'Install', exact: true }).click();

	const dialog = page.getByRole('dialog', { name: 'Install' });
	const inputs = dialog.getByRole('form', { name: 'A few details' });
	await inputs.getByRole('textbox', { name: /Team name/ }).fill('Front office');
	await inputs.getByRole('button', { name: 'Continue' }).click();
	const schedule = dialog.getByRole('form', { name: 'How often should it check in?' });
	const every = schedule.getByRole('textbox', { name: 'Every' });
	assert.equal(await every.inputValue(), '30m');
	const activated = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/agents/a1/activate');
	await schedule.getByRole('button', { name: 'Continue' }).click();
	assert.equal((await activated).status(), 200, 'the agent was activated');
	await dialog.getByRole('status').filter({ hasText: 'Desk Helper installed' }).waitFor();

	const deps = dialog.getByRole('list', { name: 'Dependencies' });
	await deps.getByRole('listitem').filter({ hasText: 'Installed' }).first().waitFor();
	await page.screenshot({ path: join(shots, 'marketplace-install.png') });

	// What the program did: the agent is set up with the inputs and active.
	const agent = await api(run, 'GET', '/agents/a1');
	assert.ok(JSON.stringify(agent).includes('Front office'), JSON.stringify(agent).slice(0, 2000));
	const bindings = await api(run, 'GET', '/agents/a1/workflows');
	assert.equal(bindings.workflows?.checkin?.trigger?.type, 'heartbeat', JSON.stringify(bindings).slice(0, 2000));
	assert.equal(bindings.workflows.checkin.trigger.interval, '30m', JSON.stringify(bindings.workflows.checkin));
	// And what the cloud was asked: both codes redeemed, the skill looked up.
	const asked = (await peers.received('cloud')).requests;
	const redeemed = asked.filter((r) => r.method === 'POST' && r.target === '/api/v1/codes/redeem').map((r) => JSON.parse(r.body).code);
	assert.deepEqual(redeemed, [AGENT_CODE, SKILL_CODE], JSON.stringify(asked.map((r) => `${r.method} ${r.target}`)));
	assert.ok(
		asked.some((r) => r.target === '/api/v1/skills/sk1'),
		'the skill was looked up'
	);

	assert.deepEqual(unexpected, [], 'no call answered 501');
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
