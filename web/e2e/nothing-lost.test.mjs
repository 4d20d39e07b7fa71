// What the interface says instead of failing silently, against the real
// program: built-in skills show why they have no switch, the command palette
// finds commands, settings and message texts, the Activity page names its
// sessions readably and leads to their chats, an unknown top-level path shows
// the 404 page, an agent's own name wins over its AGENT.md heading, and an
// agent can be made from scratch. A page error fails the test.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { addFakeProvider, api, completeSetup, openPage, startRun } from './browser-run.mjs';

/** One chat with the assistant, sent as a user does; its path once the answer is in. */
async function sendChat(run, page, text, parts) {
	const answer = run.fake.script({ match: text, parts });
	await page.goto(run.orvo.base + '/assistant/threads');
	await page
		.getByRole('textbox', { name: /message/i })
		.first()
		.waitFor();
	await page.keyboard.type(text);
	await page.keyboard.press('Enter');
	await page.waitForURL((u) => /^\/assistant\/threads\/[^/]+$/.test(u.pathname) && !u.searchParams.has('active'));
	await answer.done;
	await page.locator('.msg.assistant .text.streaming').waitFor({ state: 'detached' });
	return new URL(page.url()).pathname;
}

/** The palette opened with Ctrl+K and `query` typed into it. */
async function paletteSearch(page, query) {
	const dialog = page.getByRole('dialog', { name: 'Search or run...' });
	if (!(await dialog.isVisible())) await page.keyboard.press('Control+k');
	const box = dialog.getByRole('textbox', { name: 'Search or run...' });
	await box.fill(query);
	return dialog.getByRole('listbox', { name: 'Results' });
}

test('the palette finds commands, settings and messages; Activity names sessions; an unknown path is a 404', { timeout: 300_000 }, async (t) => {
	const run = await startRun(t);
	await addFakeProvider(run);
	await completeSetup(run);
	const page = await openPage(run);
	const chatPath = await sendChat(run, page, 'Plan the zanzibar offsite please', ['Here is a plan.']);

	const results = await paletteSearch(page, 'new chat');
	await results.getByRole('option', { name: /New chat/ }).waitFor();
	await paletteSearch(page, 'dark');
	await results.getByRole('option', { name: /Profile & theme/ }).waitFor();
	await paletteSearch(page, 'zanzibar');
	const found = results.getByRole('group', { name: 'Messages' }).getByRole('option', { name: /zanzibar/ });
	await found.first().waitFor();
	await found.first().click();
	await page.waitForURL((u) => u.pathname === chatPath);
	await paletteSearch(page, 'mcp');
	await results.getByRole('option', { name: /MCP servers/ }).waitFor();
	await page.keyboard.press('Enter');
	await page.waitForURL((u) => u.pathname === '/settings/mcp');
	await page.getByRole('heading', { level: 1, name: 'MCP servers' }).waitFor();

	// Activity: no raw session key, and the session leads to its chat.
	await page.goto(run.orvo.base + '/activity');
	const sessions = page.getByRole('region', { name: 'Sessions' });
	const link = sessions.getByRole('link').first();
	await link.waitFor();
	assert.doesNotMatch(await sessions.innerText(), /agent:assistant:/, 'no raw session key on the Activity page');
	await link.click();
	await page.waitForURL((u) => u.pathname === chatPath);

	// An unknown top-level path is not a chat with an agent of that name.
	await page.goto(run.orvo.base + '/nonexistent-page');
	await page.getByRole('heading', { level: 1, name: 'Page not found' }).waitFor();
	assert.equal(await page.getByRole('textbox', { name: /message/i }).count(), 0, 'no chat composer on the 404 page');
	await page.goto(run.orvo.base + '/assistant/threads');
	await page
		.getByRole('textbox', { name: /message/i })
		.first()
		.waitFor();

	await page.screenshot({ path: join(run.shots, 'nothing-lost-pages.png') });
	assert.deepEqual(run.pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});

test('built-in skills say why they have no switch; a copy keeps its name; an agent is made from scratch', { timeout: 300_000 }, async (t) => {
	const run = await startRun(t);
	await completeSetup(run);
	const page = await openPage(run);

	// Skills: the user's own skill has its switch; one that is not the user's says why it has none.
	await api(run, 'POST', '/skills', { name: 'e2e-own', content: '---\nname: e2e-own\ndescription: Mine.\n---\n\nBe brief.\n' });
	const { extensions } = await api(run, 'GET', '/extensions');
	const builtIn = extensions.find((s) => s.source !== 'user');
	await page.goto(run.orvo.base + '/settings/skills');
	await page.getByRole('switch', { name: 'e2e-own' }).waitFor();
	if (builtIn) {
		assert.equal(await page.getByRole('switch', { name: builtIn.name }).count(), 0, 'no switch the program refuses');
		await page.getByText('Only your own skills can be switched off or removed').first().waitFor();
	}

	// A renamed copy of the assistant shows under its own name, not its AGENT.md heading.
	const original = (await api(run, 'GET', '/agents')).agents.find((a) => a.id === 'assistant');
	const copy = await api(run, 'POST', '/agents/assistant/duplicate', { name: 'Helper Copy' });
	const copyId = copy.agent?.id ?? copy.id;
	assert.ok(copyId, `the copy has an id: ${JSON.stringify(copy)}`);
	await page.goto(run.orvo.base + '/assistant/threads');
	const sidebar = page.locator('aside.sidebar');
	await sidebar.getByRole('link', { name: /Helper Copy/ }).waitFor();
	const names = await sidebar.locator('.emps .name').allInnerTexts();
	assert.equal(names.filter((n) => n === (original.name || original.displayName)).length, 1, `one entry per name: ${names.join(', ')}`);
	await page.goto(run.orvo.base + '/settings/agents');
	await page.getByText('Helper Copy', { exact: true }).waitFor();

	// From scratch: "New agent" makes a blank agent and opens its settings.
	await page.getByRole('button', { name: 'New agent' }).click();
	await page.waitForURL((u) => /^\/[^/]+\/settings\/general$/.test(u.pathname) && !u.pathname.startsWith('/assistant/'));
	const newId = new URL(page.url()).pathname.split('/')[1];
	const agents = (await api(run, 'GET', '/agents')).agents;
	assert.ok(
		agents.some((a) => a.id === newId && a.name === 'New Agent'),
		'the new agent is stored'
	);
	await sidebar.getByRole('link', { name: /New Agent/ }).waitFor();

	await page.screenshot({ path: join(run.shots, 'nothing-lost-agents.png') });
	assert.deepEqual(run.pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
