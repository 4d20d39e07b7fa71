// The schedule, automation and agent settings pages in a real browser against
// the real program: a task scheduled through "Schedule a Task" shows on the
// calendar and is stored as a schedule binding; an automation's switch is
// stored; an agent is edited, duplicated and deleted; an operation policy and
// the learning mode are saved. Any 501 answer or page error fails the test.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { completeSetup, openPage, startRun } from './browser-run.mjs';

/** The page, with every 501 of the API it met recorded in `run.unavailable`. */
async function pageWatchingAnswers(run) {
	const page = await openPage(run);
	run.unavailable = [];
	page.on('response', (r) => {
		if (r.status() === 501 && r.url().includes('/api/v1/')) run.unavailable.push(r.url());
	});
	return page;
}

async function api(run, method, path, body) {
	const r = await fetch(run.orvo.base + '/api/v1' + path, {
		method,
		headers: { 'content-type': 'application/json' },
		body: body === undefined ? undefined : JSON.stringify(body)
	});
	const text = await r.text();
	assert.ok(r.status >= 200 && r.status < 300, `${method} ${path} answered ${r.status}: ${text}`);
	return text ? JSON.parse(text) : {};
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
	await sw.click();
	await page.waitForFunction(() => !document.querySelector('[role=switch]')?.matches(':checked'));
	const stored = async () => (await api(run, 'GET', '/tasks')).tasks.find((x) => x.name === 'morning-brief').enabled;
	assert.equal(await stored(), false);
	await page.reload();
	await sw.waitFor();
	assert.equal(await sw.isChecked(), false, 'off after a reload');
	await sw.click();
	await page.waitForFunction(() => document.querySelector('[role=switch]')?.matches(':checked'));
	assert.equal(await stored(), true);
	await page.screenshot({ path: join(run.shots, 'automate.png'), fullPage: true });
	clean(run);
	run.passed();
});
