// Settings and inbox decisions against the real program: an MCP server added
// through the form with its tool permissions, a skill switched off by its switch, and a staged learning
// approved from the inbox. An unexpected 501 or a page error fails the test.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { addFakeProvider, api, completeSetup, openPage, startRun } from './browser-run.mjs';
import { sql } from './program-calls.mjs';


test('add an MCP server, switch a skill off, approve a learning in the inbox', { timeout: 300_000 }, async (t) => {
	const run = await startRun(t);
	const { orvo, shots, pageErrors } = run;
	const page = await openPage(run);
	const notBuilt = [];
	page.on('response', (r) => {
		if (r.status() === 501 && new URL(r.url()).pathname.startsWith('/api/')) notBuilt.push(r.url());
	});
	await addFakeProvider(run);
	await completeSetup(run);

	// --- MCP: the form adds a server that the list then shows ---------------------------------
	await page.goto(orvo.base + '/settings/mcp');
	await page.getByRole('heading', { level: 1, name: 'MCP servers' }).waitFor();
	await page.getByRole('button', { name: 'Add MCP server' }).click();
	const form = page.getByRole('form', { name: 'New MCP server' });
	await form.getByLabel('Name').fill('Docs search');
	await form.getByLabel('Server URL').fill('http://127.0.0.1:9/mcp');
	await form.getByLabel('Authentication').selectOption('bearer');
	await form.getByLabel('Bearer token').fill('tok-e2e-secret');
	const created = page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/v1/integrations');
	await form.getByRole('button', { name: 'Add server' }).click();
	const answer = await created;
	assert.equal(answer.status(), 200);
	assert.ok(!(await answer.text()).includes('tok-e2e-secret'), 'the answer must not show the token');
	await page.getByRole('list', { name: 'MCP servers' }).getByRole('listitem', { name: 'Docs search' }).waitFor();
	const list = await api(run, 'GET', '/integrations');
	assert.equal(list.integrations.length, 1);
	assert.equal(list.integrations[0].serverUrl, 'http://127.0.0.1:9/mcp');
	// Its tool permissions: every other tool set to "Blocked" is held by the server.
	const row = page.getByRole('list', { name: 'MCP servers' }).getByRole('listitem', { name: 'Docs search' });
	await row.getByRole('button', { name: 'Tool permissions' }).click();
	const perms = row.getByRole('group', { name: 'Tool permissions of Docs search' });
	const saved = page.waitForResponse((r) => r.request().method() === 'PUT' && new URL(r.url()).pathname.endsWith('/tool-permissions'));
	await perms.getByLabel('Every other tool').selectOption({ label: 'Blocked' });
	assert.equal((await saved).status(), 200);
	const held = await api(run, 'GET', `/integrations/${list.integrations[0].id}/tool-permissions`);
	assert.equal(held.default, 'deny');
	await page.screenshot({ path: join(shots, 'settings-mcp.png') });

	// --- Skills: the switch named after the skill turns it off ------------------------------
	await api(run, 'POST', '/skills', { name: 'e2e-notes', content: '---\nname: e2e-notes\ndescription: Takes notes for the browser test.\n---\n\nWrite short notes.\n' });
	await page.goto(orvo.base + '/settings/skills');
	const toggle = page.getByRole('switch', { name: 'e2e-notes' });
	await toggle.waitFor();
	assert.equal(await toggle.isChecked(), true);
	const toggled = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/skills/e2e-notes/toggle');
	await toggle.click();
	assert.equal((await toggled).status(), 200);
	await page.waitForFunction(() => !document.querySelector('input[role="switch"][aria-label="e2e-notes"]')?.checked);
	const after = await api(run, 'GET', '/extensions');
	assert.equal(after.extensions.find((s) => s.name === 'e2e-notes')?.enabled, false, 'the server holds the skill off');
	await page.reload();
	await toggle.waitFor();
	assert.equal(await toggle.isChecked(), false, 'off after a reload');
	await page.screenshot({ path: join(shots, 'settings-skills.png') });

	// --- Inbox: a staged learning is approved from "Needs your approval" --------------------
	sql(
		orvo.home,
		"INSERT INTO pending_writes (id, agent_id, kind, action, target, content, gist) VALUES ('lw-e2e', 'assistant', 'skill', 'create', 'e2e-learned', '---\nname: e2e-learned\ndescription: Learned in the browser test.\n---\n\nRemember this.\n', 'A lesson from the browser test');"
	);
	sql(
		orvo.home,
		"INSERT INTO notifications (id, user_id, type, title, body, created_at) SELECT 'learn:lw-e2e', id, 'learning', 'A new lesson', 'The assistant wants to remember something', unixepoch() FROM users ORDER BY (role = 'admin' AND password_hash = '') DESC, created_at, rowid LIMIT 1;"
	);
	await page.goto(orvo.base + '/inbox');
	const pending = page.getByRole('region', { name: 'Needs your approval' });
	const item = pending.getByRole('listitem', { name: 'A new lesson' });
	await item.waitFor();
	const resolved = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/agents/learnings/lw-e2e/resolve');
	await item.getByRole('button', { name: 'Approve' }).click();
	assert.equal((await resolved).status(), 200);
	await page.getByRole('list', { name: 'Notifications' }).getByText('Approved', { exact: true }).waitFor();
	assert.equal(await pending.count(), 0, 'nothing waits any more');
	assert.equal(sql(orvo.home, "SELECT status FROM pending_writes WHERE id = 'lw-e2e';"), 'approved');
	await page.screenshot({ path: join(shots, 'inbox-approved.png') });

	assert.deepEqual(notBuilt, [], 'no call answered 501');
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
