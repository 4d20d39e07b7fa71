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
import { addFakeProvider, api, completeSetup, openPage, sendInComposer, startRun, until } from './browser-run.mjs';
import { buildDir } from './orvo-process.mjs';

/** One chat with the assistant, sent as a user does; its path once the answer is in. */
async function sendChat(run, page, text, parts) {
	const answer = run.fake.script({ match: text, parts });
	await page.goto(run.orvo.base + '/assistant/threads');
	return sendInComposer(page, text, answer);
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

test(
	'Stop marks the partial answer; a run reads as text and its chat is listed; an MCP command server is added and shows its state',
	{ timeout: 300_000 },
	async (t) => {
		const run = await startRun(t);
		await addFakeProvider(run);
		await completeSetup(run);
		const page = await openPage(run);

		// Stop during an answer: what came so far stays, marked "stopped".
		const held = run.fake.script({ match: 'count the walruses', parts: ['One walrus,', ' two walruses,', ' three.'], hold: true });
		await page.goto(run.orvo.base + '/assistant/threads');
		await page
			.getByRole('textbox', { name: /message/i })
			.first()
			.waitFor();
		await page.keyboard.type('Please count the walruses');
		await page.keyboard.press('Enter');
		await held.served;
		await page.locator('.msg.assistant .text', { hasText: 'two walruses' }).waitFor();
		await page.getByRole('button', { name: 'Stop', exact: true }).click();
		const bubble = page.locator('.msg.assistant', { hasText: 'two walruses' });
		await bubble.locator('.stopped', { hasText: 'stopped' }).waitFor();
		held.release();

		// A manual run of a binding: its answer reads as text on the run page, and the chat its messages went to is listed.
		await api(run, 'POST', '/agents/assistant/workflows', {
			bindingName: 'quokka-report',
			triggerType: 'manual',
			description: 'The quokka report',
			activities: [{ id: 'write', intent: 'Write the quokka report' }]
		});
		const answer = run.fake.script({ match: 'quokka report', parts: ['The **quokka** count', ' is up.'] });
		const started = await api(run, 'POST', '/agents/assistant/workflows/quokka-report/run');
		await answer.done;
		await page.goto(run.orvo.base + '/assistant/runs/' + started.runId);
		const output = page.locator('.output');
		await output.locator('strong', { hasText: 'quokka' }).waitFor();
		assert.doesNotMatch(await output.innerText(), /\*\*/, 'no raw Markdown marks in the output');
		await page.goto(run.orvo.base + '/assistant/threads');
		const automations = page.getByRole('link', { name: /Automations/ });
		await automations.first().waitFor();
		await automations.first().click();
		await page.locator('.msg.assistant', { hasText: 'Automation completed' }).first().waitFor();
		assert.equal(await page.locator('.msg.assistant', { hasText: '**Automation' }).count(), 0, 'the automation messages read as text');

		// MCP: a local command server is added through the form and its card tells its state at once.
		await page.goto(run.orvo.base + '/settings/mcp');
		await page.getByRole('button', { name: 'Add MCP server' }).click();
		const form = page.getByRole('form', { name: 'New MCP server' });
		await form.getByLabel('Name').fill('Local tools');
		await form.getByLabel('Connection').selectOption('stdio');
		await form.getByLabel('Command', { exact: true }).fill(join(buildDir(), 'tests', 'fake-mcp-stdio-server'));
		await form.getByLabel('Arguments, one per line').fill('normal');
		await form.getByRole('button', { name: 'Add server' }).click();
		const card = page.getByRole('list', { name: 'MCP servers' }).getByRole('listitem', { name: 'Local tools' });
		await card.getByText(/connected/).waitFor();
		assert.doesNotMatch(await card.innerText(), /not connected|disconnected/, await card.innerText());
		const { integrations } = await api(run, 'GET', '/integrations');
		assert.equal(integrations.find((i) => i.name === 'Local tools')?.serverType, 'stdio');
		// One added by its address is tried at once too: its card says how that went.
		await page.getByRole('button', { name: 'Add MCP server' }).click();
		await form.getByLabel('Name').fill('Nobody home');
		await form.getByLabel('Server URL').fill('http://127.0.0.1:9/mcp');
		await form.getByRole('button', { name: 'Add server' }).click();
		const refused = page.getByRole('list', { name: 'MCP servers' }).getByRole('listitem', { name: 'Nobody home' });
		await refused.locator('.error').waitFor();
		assert.doesNotMatch(await refused.innerText(), /not connected/);

		await page.screenshot({ path: join(run.shots, 'nothing-lost-mcp.png') });
		assert.deepEqual(run.pageErrors, [], 'no uncaught errors in the page');
		run.passed();
	}
);

// A 1×1 PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

test("the user's bubble shows what was sent: a large message's own text and a pasted image, before and after a reload", { timeout: 300_000 }, async (t) => {
	const run = await startRun(t);
	await addFakeProvider(run);
	await completeSetup(run);
	const page = await openPage(run);
	await page.goto(run.orvo.base + '/assistant/threads');
	const composer = page.getByRole('textbox', { name: /message/i }).first();
	await composer.waitFor();

	// A pasted image goes with the message and shows in the sent bubble.
	await composer.click();
	await page.evaluate((b64) => {
		const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
		const dt = new DataTransfer();
		dt.items.add(new File([bytes], 'pasted.png', { type: 'image/png' }));
		document.activeElement?.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
	}, PNG);
	await page.keyboard.type('What is in this picture of the narwhal?');
	await page.keyboard.press('Enter');
	await page.waitForURL((u) => /^\/assistant\/threads\/[^/]+$/.test(u.pathname) && !u.searchParams.has('active'));
	const sent = page.locator('.msg.user', { hasText: 'picture of the narwhal' });
	await sent.locator('img').waitFor();
	await page.locator('.msg.assistant .text.streaming').waitFor({ state: 'detached' });
	await until('the image in the stored message', async () => (await api(run, 'GET', '/chats/search?q=narwhal')).messages?.length > 0);
	await page.reload();
	await sent.locator('img').waitFor();

	// A message too large for the model's context: the model gets a note about the saved file, the user's bubble keeps the text.
	const large = 'Meeting notes about the lighthouse budget. '.repeat(700);
	await composer.fill(large);
	await page.keyboard.press('Enter');
	const mine = page.locator('.msg.user', { hasText: 'lighthouse budget' });
	await mine.first().waitFor();
	await page.locator('.msg.assistant .text.streaming').waitFor({ state: 'detached' });
	await until('the answer to the large message', async () => run.fake.requests.some((r) => r.lastUser.startsWith('[This message contained a large')));
	await page.reload();
	await mine.first().waitFor();
	assert.equal(await page.getByText('This message contained a large').count(), 0, 'the note stays between the program and the model');

	// The chat box's commands: their answers come from the program without a model, and stay after a reload.
	for (const command of ['/status', '/model']) {
		await composer.fill(command);
		await page.keyboard.press('Escape');
		await page.keyboard.press('Enter');
		await page.locator('.msg.user', { hasText: command }).waitFor();
	}
	const status = page.locator('.msg.assistant', { hasText: 'Messages in context' });
	const models = page.locator('.msg.assistant', { hasText: 'Available models' });
	await status.waitFor();
	await models.waitFor();
	await page.reload();
	await page.locator('.msg.user', { hasText: '/status' }).waitFor();
	await page.locator('.msg.user', { hasText: '/model' }).waitFor();
	await status.waitFor();
	await models.waitFor();

	await page.screenshot({ path: join(run.shots, 'nothing-lost-sent.png') });
	assert.deepEqual(run.pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
