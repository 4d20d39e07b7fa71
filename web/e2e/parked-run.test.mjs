// A run parked on an approval, approved from the inbox: the agent's binding
// calls an operation its policy keeps for the owner's approval, so the run
// waits; the inbox shows it under "Needs your approval", Approve resumes it,
// the model gets the operation's result and the run finishes. The model is
// the C++ scripted service of tests/support.
//
//   npm run e2e          (needs the program and the test peers built)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { api, completeSetup, notBuiltCalls, openPage, startRun } from './browser-run.mjs';
import { startPeers } from './remote-peers.mjs';

const AGENT = 'desk';
const BINDING = 'weekly';

function writeAgent(home) {
	const dir = join(home, 'user', 'agents', AGENT);
	mkdirSync(dir, { recursive: true });
	writeFileSync(join(dir, 'AGENT.md'), '---\nname: Desk\n---\n');
	writeFileSync(join(dir, 'manifest.json'), JSON.stringify({ id: AGENT }));
	writeFileSync(
		join(dir, 'agent.json'),
		JSON.stringify({ workflows: { [BINDING]: { trigger: { type: 'manual' }, activities: [{ id: 'send', intent: 'send the weekly mail' }] } } })
	);
}

test('a parked run is approved in the inbox and finishes', { timeout: 300_000 }, async (t) => {
	const peers = await startPeers(t, {
		model: {
			answers: [
				{ toolCalls: [{ id: 'call-1', name: 'plugin', arguments: { operation: 'mail.message.send', display: 'Send the weekly mail to the team' } }] },
				{ text: 'The weekly mail went out.' }
			]
		}
	});
	const run = await startRun(t, { prepare: writeAgent });
	const { orvo, shots, pageErrors } = run;
	await api(run, 'POST', '/providers', { name: 'Scripted', provider: 'deepseek', apiKey: 'sk-parked-e2e', model: 'fake-model', baseUrl: peers.model + '/v1' });
	await api(run, 'PUT', `/entity-config/agent/${AGENT}`, { operationPolicy: { operations: { 'mail.message.send': 'approval' } } });
	await completeSetup(run);
	const page = await openPage(run);
	const unexpected = notBuiltCalls(page);
	await page.goto(orvo.base + '/inbox');
	await page.getByRole('heading', { level: 1, name: 'Inbox' }).waitFor();

	const started = await api(run, 'POST', `/agents/${AGENT}/workflows/${BINDING}/run`);
	const runId = started.runId;
	assert.ok(runId, JSON.stringify(started));

	// The parked run reaches the open inbox by its event.
	const pending = page.getByRole('region', { name: 'Needs your approval' });
	const item = pending.getByRole('listitem', { name: `${BINDING} needs your approval` });
	await item.waitFor();
	assert.deepEqual(await api(run, 'GET', `/agents/workflow-runs/${runId}/approval`), { status: 'pending' });
	const asked = (await peers.received('model')).requests.length;
	await page.screenshot({ path: join(shots, 'parked-run-inbox.png') });

	const decided = page.waitForResponse(
		(r) => new URL(r.url()).pathname === `/api/v1/agents/workflow-runs/${runId}/approval` && r.request().method() === 'POST'
	);
	await item.getByRole('button', { name: 'Approve' }).click();
	const decision = await decided;
	assert.equal(decision.status(), 200);
	assert.deepEqual(await decision.json(), { runId, status: 'approved' });
	await page.getByRole('list', { name: 'Notifications' }).getByText('Approved', { exact: true }).waitFor();
	assert.equal(await pending.count(), 0, 'nothing waits any more');

	// The run page shows it finished.
	await page.goto(`${orvo.base}/${AGENT}/runs/${encodeURIComponent(runId)}`);
	await page.locator('dd', { hasText: /^completed$/ }).waitFor();
	assert.deepEqual(await api(run, 'GET', `/agents/workflow-runs/${runId}/approval`), { status: 'completed' });

	// The model was asked again only after the approval, with the operation's result.
	const after = (await peers.received('model')).requests.slice(asked);
	const resumed = after.find((r) => (r.body?.messages ?? []).some((m) => m.role === 'tool' && m.tool_call_id === 'call-1'));
	assert.ok(resumed, `the resumed run sent the operation's result: ${JSON.stringify(after).slice(0, 2000)}`);
	await page.screenshot({ path: join(shots, 'parked-run-done.png') });

	assert.deepEqual(unexpected, [], 'no call answered 501');
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
