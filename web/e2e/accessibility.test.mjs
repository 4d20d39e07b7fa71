// axe-core over every page of the interface, in the light and the dark colour
// scheme, against the real program: no serious and no critical violation
// anywhere. The pages hold what a user sees after a first run: a provider, a
// chat with its answer, a notification and a memory fact.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { addFakeProvider, completeSetup, openPage, startRun } from './browser-run.mjs';
import { axeBothSchemes } from './axe-check.mjs';

// The agent settings sections, as the agent settings navigation lists them.
const AGENT_SECTIONS = ['general', 'identity', 'persona', 'soul', 'rules', 'configure', 'workflows', 'skills', 'channels', 'accounts', 'approvals', 'memory'];
const SETTINGS = [
	'account',
	'profile',
	'billing',
	'usage',
	'agents',
	'skills',
	'plugins',
	'mcp',
	'browser',
	'updates',
	'providers',
	'routing',
	'secrets',
	'events',
	'permissions',
	'status',
	'developer',
	'about'
];

function sql(home, statement) {
	execFileSync('sqlite3', ['-cmd', '.timeout 5000', join(home, 'data', 'orvo.db'), statement]);
}

test('every page, light and dark: no serious or critical accessibility violation', { timeout: 600_000 }, async (t) => {
	const run = await startRun(t);
	const { fake, orvo, shots, pageErrors } = run;
	const page = await openPage(run);
	const problems = [];
	const check = (label) => axeBothSchemes(page, label, problems);

	// The onboarding, before setup is done.
	await page.goto(orvo.base + '/onboarding');
	await page.getByRole('link', { name: 'terms of use' }).waitFor();
	await check('/onboarding');
	await page.goto(orvo.base + '/terms');
	await page.getByRole('heading', { name: 'Terms of use' }).waitFor();
	await check('/terms');

	await addFakeProvider(run);
	await completeSetup(run);
	sql(orvo.home, "INSERT INTO memories (key, value) VALUES ('favourite-colour', 'The user likes teal.');");

	// One chat with its answer, sent as a user does.
	await page.goto(orvo.base + '/assistant/threads');
	const answer = fake.script({ match: 'accessibility', parts: ['A **short** answer', ' with `code`.'] });
	const composer = page.getByRole('textbox', { name: /message/i }).first();
	await composer.waitFor();
	await page.keyboard.type('Please answer the accessibility test');
	await page.keyboard.press('Enter');
	await page.waitForURL((u) => /^\/assistant\/threads\/[^/]+$/.test(u.pathname) && !u.searchParams.has('active'));
	await answer.done;
	await page.locator('.msg.assistant .text.streaming').waitFor({ state: 'detached' });
	const chatPath = new URL(page.url()).pathname;
	sql(
		orvo.home,
		"INSERT INTO notifications (id, user_id, type, title, body, created_at) SELECT 'a11y-1', id, 'system', 'A notice', 'For the accessibility test', unixepoch() FROM users ORDER BY (role = 'admin' AND password_hash = '') DESC, created_at, rowid LIMIT 1;"
	);

	// The welcome tour shows on the first page after setup.
	await check(chatPath + ' with the welcome tour');

	const pages = [
		'/assistant/threads',
		chatPath,
		'/assistant/overview',
		'/assistant/runs',
		'/assistant/settings/memory',
		'/inbox',
		'/schedule',
		'/marketplace',
		'/apps',
		'/activity',
		'/automate',
		'/pricing',
		'/prompt',
		'/commander',
		'/marketplace/installed',
		'/marketplace/categories',
		'/marketplace/shared',
		'/marketplace/search',
		'/nonexistent-page',
		...SETTINGS.map((s) => `/settings/${s}`),
		...AGENT_SECTIONS.map((s) => `/assistant/settings/${s}`)
	];
	for (const path of pages) {
		await page.goto(orvo.base + path);
		await check(path);
	}

	// Open dialogs and palettes: the command palette with its results, a found message among them.
	await page.goto(orvo.base + chatPath);
	await page
		.getByRole('textbox', { name: /message/i })
		.first()
		.waitFor();
	await page.keyboard.press('Control+k');
	await page.getByRole('dialog', { name: 'Search or run...' }).getByRole('textbox').fill('accessibility');
	await page.getByRole('group', { name: 'Messages' }).getByRole('option').first().waitFor();
	await check('the command palette with results');
	await page.keyboard.press('Escape');
	await page.goto(orvo.base + '/schedule');
	await page.getByRole('button', { name: 'Schedule a Task' }).click();
	await page.getByRole('dialog', { name: 'Schedule a Task' }).waitFor();
	await check('/schedule with the Schedule a Task dialog');
	await page.goto(orvo.base + '/settings/mcp');
	await page.getByRole('button', { name: 'Add MCP server' }).click();
	await page.getByRole('form', { name: 'New MCP server' }).waitFor();
	await check('/settings/mcp with the new server form');
	await page.screenshot({ path: join(shots, 'accessibility-last.png') });
	assert.deepEqual(problems, [], `${problems.length} serious or critical violations:\n${problems.join('\n')}`);
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
