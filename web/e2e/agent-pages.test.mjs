// The schedule, automation and agent settings pages in a real browser against
// the real program: a task scheduled through "Schedule a Task" shows on the
// calendar and is stored as a schedule binding; an automation's switch is
// stored; an agent is edited, duplicated and deleted; an operation policy and
// the learning mode are saved. Any 501 answer or page error fails the test.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { api, completeSetup, openPage, startRun } from './browser-run.mjs';

/** The page, with every 501 of the API it met recorded in `run.unavailable`. */
async function pageWatchingAnswers(run) {
	const page = await openPage(run);
	run.unavailable = [];
	page.on('response', (r) => {
		if (r.status() === 501 && r.url().includes('/api/v1/')) run.unavailable.push(r.url());
	});
	return page;
}

function clean(run) {
	assert.deepEqual(run.pageErrors, [], 'no page error');
	assert.deepEqual(run.unavailable, [], 'no route answered 501');
}

test('a task scheduled at a time shows on the calendar and is stored', { timeout: 180_000 }, async (t) => {
	const run = await startRun(t);
	await completeSetup(run);
	const page = await pageWatchingAnswers(run);
	await page.goto(run.orvo.base + '/schedule');
	await page.getByRole('heading', { name: 'Schedule', level: 1 }).waitFor();

	// No day chosen: the builder refuses before any call.
	await page.getByRole('button', { name: 'Schedule a Task' }).click();
	const dialog = page.getByRole('dialog', { name: 'Schedule a Task' });
	await dialog.getByRole('combobox', { name: 'Employee' }).selectOption('assistant');
	await dialog.getByRole('textbox', { name: 'Describe the task' }).fill('Water the office plants!');
	await dialog.getByRole('radio', { name: 'At a time' }).check();
	await dialog.locator('input[type=time]').fill('07:45');
	for (const day of ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday']) await dialog.getByRole('checkbox', { name: day }).uncheck();
	await dialog.getByRole('button', { name: 'Create' }).click();
	await dialog.getByRole('alert').filter({ hasText: 'Choose at least one day.' }).waitFor();

	await dialog.getByRole('checkbox', { name: 'Saturday' }).check();
	await dialog.getByRole('checkbox', { name: 'Wednesday' }).check();
	await dialog.getByRole('button', { name: 'Create' }).click();
	await dialog.waitFor({ state: 'detached' });

	const stored = await api(run, 'GET', '/agents/assistant/workflows');
	const binding = stored.workflows['water-the-office-plants'];
	assert.ok(binding, `binding stored under its name: ${JSON.stringify(stored)}`);
	assert.equal(binding.trigger.type, 'schedule');
	assert.equal(binding.trigger.cron, '45 7 * * 3,6');
	assert.equal(binding.description, 'Water the office plants!');

	for (const day of [3, 6]) {
		await page.locator(`.day[data-day="${day}"] .entry`, { hasText: 'Water the office plants!' }).waitFor();
	}
	assert.equal(await page.locator('.day[data-day="1"] .entry').count(), 0, 'not on Monday');
	await page.locator('.day[data-day="3"] .entry .time', { hasText: '07:45' }).waitFor();

	// "On an interval" with "Daily": a heartbeat, listed beside the calendar.
	await page.getByRole('button', { name: 'Schedule a Task' }).click();
	await dialog.getByRole('textbox', { name: 'Describe the task' }).fill('Check the inbox');
	await dialog.getByRole('radio', { name: 'On an interval' }).check();
	await dialog.getByRole('button', { name: 'Daily' }).click();
	await dialog.getByRole('button', { name: 'Create' }).click();
	await dialog.waitFor({ state: 'detached' });
	await page.locator('.card', { hasText: 'Check the inbox' }).waitFor();
	const again = await api(run, 'GET', '/agents/assistant/workflows');
	assert.equal(again.workflows['check-the-inbox'].trigger.type, 'heartbeat');

	// The same description again: the server's refusal is shown.
	await page.getByRole('button', { name: 'Schedule a Task' }).click();
	await dialog.getByRole('textbox', { name: 'Describe the task' }).fill('Check the inbox');
	await dialog.getByRole('button', { name: 'Create' }).click();
	await dialog.getByRole('alert').waitFor();
	assert.ok((await dialog.getByRole('alert').innerText()).length > 0);
	await page.screenshot({ path: join(run.shots, 'schedule.png'), fullPage: true });
	clean(run);
	run.passed();
});

test('an automation switch is stored', { timeout: 180_000 }, async (t) => {
	const run = await startRun(t);
	await completeSetup(run);
	await api(run, 'POST', '/tasks', { name: 'morning-brief', schedule: '0 8 * * *', taskType: 'agent', agentId: 'assistant', instructions: 'Brief me on the day' });
	const page = await pageWatchingAnswers(run);
	await page.goto(run.orvo.base + '/automate');
	const sw = page.getByRole('switch', { name: 'Enable morning-brief' });
	await sw.waitFor();
	assert.equal(await sw.isChecked(), true);
	// The switch flips at once; the stored state is read once the program answered.
	const toggled = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/tasks/morning-brief/toggle');
	await sw.click();
	await page.waitForFunction(() => !document.querySelector('[role=switch]')?.matches(':checked'));
	assert.equal((await toggled).status(), 200);
	const stored = async () => (await api(run, 'GET', '/tasks')).tasks.find((x) => x.name === 'morning-brief').enabled;
	assert.equal(await stored(), false);
	await page.reload();
	await sw.waitFor();
	assert.equal(await sw.isChecked(), false, 'off after a reload');
	const again = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/tasks/morning-brief/toggle');
	await sw.click();
	await page.waitForFunction(() => document.querySelector('[role=switch]')?.matches(':checked'));
	assert.equal((await again).status(), 200);
	assert.equal(await stored(), true);
	await page.screenshot({ path: join(run.shots, 'automate.png'), fullPage: true });
	clean(run);
	run.passed();
});

test('an agent is edited, duplicated and deleted in its settings', { timeout: 180_000 }, async (t) => {
	const run = await startRun(t);
	await completeSetup(run);
	const made = await api(run, 'POST', '/agents/assistant/duplicate', { name: 'Scout' });
	const id = made.agent.id;
	const page = await pageWatchingAnswers(run);
	await page.goto(`${run.orvo.base}/${id}/settings/general`);
	await page.getByRole('heading', { name: 'General', level: 1 }).waitFor();
	const nameBox = page.getByRole('textbox', { name: 'Name' });
	await page.waitForFunction(() => document.querySelector('input[required]')?.value === 'Scout');

	await nameBox.fill('Scout Prime');
	await page.getByRole('textbox', { name: 'Description' }).fill('Finds things first');
	await page.getByRole('combobox', { name: 'Voice' }).selectOption('Ridge');
	await page.getByRole('radio', { name: 'Isolated per conversation' }).check();
	await page.getByRole('button', { name: 'Save' }).click();
	await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor();
	const edited = (await api(run, 'GET', `/agents/${id}`)).agent;
	assert.equal(edited.name, 'Scout Prime');
	assert.equal(edited.description, 'Finds things first');
	assert.equal(edited.voice, 'Ridge');
	assert.equal(JSON.parse(edited.frontmatter).memory.context_isolated, true);

	// Duplicate: the copy gets the name given and opens.
	page.once('dialog', (d) => d.accept('Scout Copy'));
	await page.getByRole('button', { name: 'Duplicate' }).click();
	await page.waitForURL((u) => u.pathname.endsWith('/settings/general') && !u.pathname.startsWith(`/${id}/`));
	const copyId = new URL(page.url()).pathname.split('/')[1];
	assert.equal((await api(run, 'GET', `/agents/${copyId}`)).agent.name, 'Scout Copy');

	// Delete asks first: dismissed, nothing goes; accepted, the copy goes and the page leaves it.
	let asked = '';
	page.once('dialog', (d) => {
		asked = d.message();
		void d.dismiss();
	});
	await page.getByRole('button', { name: 'Delete' }).click();
	await page.waitForFunction(() => true);
	assert.match(asked, /All chats, runs, and memory for this agent will be permanently removed\./);
	assert.ok((await api(run, 'GET', '/agents')).agents.some((a) => a.id === copyId), 'kept when not confirmed');
	page.once('dialog', (d) => d.accept());
	await page.getByRole('button', { name: 'Delete' }).click();
	await page.waitForURL((u) => u.pathname === '/assistant/threads');
	const left = (await api(run, 'GET', '/agents')).agents.map((a) => a.id);
	assert.ok(!left.includes(copyId), 'the copy is deleted');
	assert.ok(left.includes(id), 'the original stays');

	// The main assistant has no Delete.
	await page.goto(`${run.orvo.base}/assistant/settings/general`);
	await page.getByRole('button', { name: 'Duplicate' }).waitFor();
	assert.equal(await page.getByRole('button', { name: 'Delete', exact: true }).count(), 0);
	await page.screenshot({ path: join(run.shots, 'agent-general.png'), fullPage: true });
	clean(run);
	run.passed();
});

test('an operation policy and the learning mode are saved', { timeout: 180_000 }, async (t) => {
	const run = await startRun(t);
	await completeSetup(run);
	const page = await pageWatchingAnswers(run);
	await page.goto(`${run.orvo.base}/assistant/settings/approvals`);
	await page.getByRole('heading', { name: 'Approvals', level: 1 }).waitFor();
	const policy = page.getByRole('combobox', { name: 'Default policy' });
	await page.waitForFunction(() => document.querySelector('select')?.value === 'approval');
	await policy.selectOption('blocked');
	const stored = async () => (await api(run, 'GET', '/entity-config/agent/assistant')).config;
	const deadline = Date.now() + 30_000;
	while (!(await stored()).operationPolicy && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
	assert.deepEqual(JSON.parse((await stored()).operationPolicy), { default: 'blocked', operations: {} });
	assert.equal((await api(run, 'GET', '/agents/assistant/operations')).default, 'blocked');

	await page.getByRole('radio', { name: /Ask me first/ }).check();
	while ((await stored()).learningMode !== 'staged' && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
	assert.equal((await stored()).learningMode, 'staged');
	await page.reload();
	await page.getByRole('radio', { name: /Ask me first/ }).waitFor();
	await page.waitForFunction(() => document.querySelector('input[value=staged]')?.checked === true);
	assert.equal(await policy.inputValue(), 'blocked', 'the policy reads back after a reload');
	await page.screenshot({ path: join(run.shots, 'agent-approvals.png'), fullPage: true });

	// An agent whose package asks for mail and ledger: its operations, one policy set and cleared again.
	const id = (await api(run, 'POST', '/agents/assistant/duplicate', { name: 'Bookkeeper' })).agent.id;
	const folder = (await api(run, 'GET', `/agents/${id}`)).agent.qappPath;
	const definition = JSON.parse(readFileSync(join(folder, 'agent.json'), 'utf8'));
	writeFileSync(join(folder, 'agent.json'), JSON.stringify({ ...definition, requires: { interfaces: ['mail', 'ledger'] } }));
	const until = Date.now() + 30_000;
	while ((await api(run, 'GET', `/agents/${id}/operations`)).total === 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 200));
	await page.goto(`${run.orvo.base}/${id}/settings/approvals`);
	const send = page.getByRole('group', { name: 'Policy of mail.message.send' });
	await send.waitFor();
	await page.locator('[data-operation="ledger.billpayment.create"]', { hasText: 'Money' }).waitFor();
	const policyOf = async () => {
		const text = (await api(run, 'GET', `/entity-config/agent/${id}`)).config.operationPolicy;
		return text ? JSON.parse(text) : null;
	};
	await send.getByRole('button', { name: 'Blocked' }).click();
	await send.getByRole('button', { name: 'Blocked', pressed: true }).waitFor();
	assert.deepEqual(await policyOf(), { default: 'approval', operations: { 'mail.message.send': 'blocked' } });
	assert.equal((await api(run, 'GET', `/agents/${id}/operations`)).operations.find((o) => o.operation === 'mail.message.send').override, 'blocked');
	await send.getByRole('button', { name: 'Blocked' }).click();
	await send.getByRole('button', { name: 'Blocked', pressed: false }).waitFor();
	assert.deepEqual(await policyOf(), { default: 'approval', operations: {} }, 'choosing it again clears it');
	await page.screenshot({ path: join(run.shots, 'agent-operations.png'), fullPage: true });
	clean(run);
	run.passed();
});

test('the agent pages, their settings sections and the commander open without a 501 or page error', { timeout: 240_000 }, async (t) => {
	const run = await startRun(t);
	await completeSetup(run);
	await api(run, 'POST', '/agents/assistant/workflows', {
		bindingName: 'tidy-up',
		triggerType: 'heartbeat',
		triggerConfig: { interval: '1h' },
		description: 'Tidy up',
		activities: [{ id: 'task', intent: 'Tidy up' }]
	});
	const page = await pageWatchingAnswers(run);
	const sections = ['general', 'identity', 'persona', 'soul', 'rules', 'configure', 'workflows', 'skills', 'channels', 'accounts', 'approvals', 'memory'];
	const pages = ['/assistant/runs', '/assistant/overview', '/apps', '/activity', '/automate', '/schedule', '/commander', ...sections.map((s) => `/assistant/settings/${s}`)];
	for (const path of pages) {
		await page.goto(run.orvo.base + path);
		await page.locator('h1').first().waitFor();
		await page.waitForLoadState('networkidle');
		assert.equal(await page.locator('h1').count(), 1, `one h1 on ${path}`);
		assert.equal(await page.getByText('Failed to load').count(), 0, `${path} loads`);
	}
	assert.equal(await page.getByRole('navigation', { name: 'Agent settings' }).getByRole('link').count(), 12);

	// An agent that is no app has no interface to frame: the page says so.
	await page.goto(run.orvo.base + '/app/assistant');
	await page.getByRole('status').filter({ hasText: 'App Error (404)' }).waitFor();
	await page.getByRole('link', { name: 'Back to Orvo' }).waitFor();
	run.unavailable = run.unavailable.filter((u) => !u.endsWith('/api/v1/apps/assistant/ui/'));

	// The workflow editor changes a binding's trigger.
	await page.goto(run.orvo.base + '/assistant/settings/workflows');
	await page.getByRole('button', { name: 'Edit tidy-up' }).click();
	await page.getByRole('textbox', { name: 'Interval' }).fill('2h');
	await page.getByRole('button', { name: 'Save', exact: true }).click();
	await page.getByRole('textbox', { name: 'Interval' }).waitFor({ state: 'detached' });
	assert.equal((await api(run, 'GET', '/agents/assistant/workflows')).workflows['tidy-up'].trigger.interval, '2h');
	const sw = page.getByRole('switch', { name: 'Enable tidy-up' });
	await sw.click();
	await page.waitForFunction(() => !document.querySelector('[role=switch]')?.matches(':checked'));
	assert.equal((await api(run, 'GET', '/agents/assistant/workflows')).workflows['tidy-up'].isActive, false);

	// The commander: a team and a connection are stored, and a dragged node keeps its place.
	const other = (await api(run, 'POST', '/agents/assistant/duplicate', { name: 'Helper' })).agent.id;
	await page.goto(run.orvo.base + '/commander');
	await page.getByRole('textbox', { name: 'Team name' }).fill('Front desk');
	await page.getByRole('button', { name: 'Add team' }).click();
	await page.locator('.card', { hasText: 'Front desk' }).waitFor();
	await page.getByRole('combobox', { name: 'From' }).selectOption('assistant');
	await page.getByRole('combobox', { name: 'To' }).selectOption(other);
	await page.getByRole('textbox', { name: 'Label' }).fill('hands off');
	await page.getByRole('button', { name: 'Connect' }).click();
	await page.locator('.card', { hasText: 'hands off' }).waitFor();
	const graph = await api(run, 'GET', '/commander/graph');
	assert.ok(graph.teams.some((x) => x.name === 'Front desk'));
	assert.ok(graph.edges.some((e) => e.source === 'assistant' && e.target === other && e.label === 'hands off'));
	const node = page.locator(`[data-node="${other}"]`);
	const box = await node.boundingBox();
	await page.mouse.move(box.x + 20, box.y + 20);
	await page.mouse.down();
	await page.mouse.move(box.x + 120, box.y + 140, { steps: 5 });
	await page.mouse.up();
	const deadline = Date.now() + 30_000;
	let placed;
	while (Date.now() < deadline) {
		placed = (await api(run, 'GET', '/commander/graph')).nodes.find((n) => n.id === other)?.position;
		if (placed && typeof placed.x === 'number') break;
		await new Promise((r) => setTimeout(r, 200));
	}
	assert.ok(placed && typeof placed.x === 'number' && typeof placed.y === 'number', `position saved: ${JSON.stringify(placed)}`);
	await page.screenshot({ path: join(run.shots, 'commander.png'), fullPage: true });
	clean(run);
	run.passed();
});
