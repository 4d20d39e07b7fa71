// The chat's working folder, chosen in the composer, against the real program:
// where the program has no desktop folder chooser the composer shows the
// program's reason; a folder chosen goes with each message of its chat, so the
// run's system prompt holds that folder's .orvo.md under "## Workspace Context";
// the chat keeps it over a reload, a new chat does not have it, "/new" takes
// it on to the chat it opens, and once cleared there it is sent no more. The composer passes the accessibility check in
// each of these states. A page error fails the test.
//
// The desktop's chooser waits for a person, so the test runs the program
// without a desktop session (its chooser route then answers why it cannot
// open), and a person's choice is stood in for by the page's request to that
// route answered with the folder: nothing in the program lets a page name a
// folder of its own.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { addFakeProvider, completeSetup, openPage, sendInComposer, startRun } from './browser-run.mjs';
import { axeBothSchemes } from './axe-check.mjs';

const CONTEXT_TEXT = 'The atlas project keeps its maps in the tiles folder.';

/** The system prompt of a model request, whatever form its content takes. */
function systemText(request) {
	const messages = Array.isArray(request?.body?.messages) ? request.body.messages : [];
	return messages
		.filter((m) => m?.role === 'system')
		.map((m) => (typeof m.content === 'string' ? m.content : Array.isArray(m.content) ? m.content.map((p) => p?.text ?? '').join('') : ''))
		.join('\n');
}

test('a chat works in the folder chosen in its composer, over a reload, until it is cleared', { timeout: 300_000 }, async (t) => {
	// The program's home holds the project; the program's own working folder lies outside it.
	const home = mkdtempSync(join(tmpdir(), 'orvo-e2e-home-'));
	t.after(() => rmSync(home, { recursive: true, force: true }));
	const folder = join(home, 'projects', 'atlas');
	mkdirSync(folder, { recursive: true });
	writeFileSync(join(folder, '.orvo.md'), CONTEXT_TEXT + '\n', { mode: 0o644 });

	const run = await startRun(t, {
		env: { HOME: home, DISPLAY: '', WAYLAND_DISPLAY: '', DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/orvo-e2e-bus' }
	});
	const { fake, orvo, shots, pageErrors } = run;
	await addFakeProvider(run);
	await completeSetup(run);
	const page = await openPage(run);
	const problems = [];
	const chosenFolder = () => page.getByRole('group', { name: 'Working folder' });
	const isPicker = (r) => new URL(r.url()).pathname === '/api/v1/files/pick-folder' && r.request().method() === 'POST';

	/** Types `text` into the composer and sends it; the model's request that answered it, once the answer is in. */
	async function ask(text) {
		await sendInComposer(page, text, fake.script({ match: text, parts: ['Noted', ' here.'] }));
		const asked = fake.requests.filter((r) => r.scripted && r.lastUser.includes(text));
		assert.equal(asked.length, 1, `one model request answered "${text}"`);
		return asked[0];
	}

	await page.goto(orvo.base + '/assistant/threads');
	const choose = page.getByRole('button', { name: 'Choose working folder' });
	await choose.waitFor();

	// No desktop session: the program's reason is shown, and no folder is chosen.
	const refused = page.waitForResponse(isPicker);
	await choose.click();
	assert.equal((await refused).status(), 503);
	await page.getByRole('alert').filter({ hasText: 'No folder chosen: native dialog unavailable: no desktop session' }).waitFor();
	assert.equal(await chosenFolder().count(), 0, 'no folder shown after a refusal');
	await axeBothSchemes(page, 'composer with the chooser refused', problems);

	// The person picks the project folder in the chooser.
	await page.route('**/api/v1/files/pick-folder', (route) =>
		route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ path: folder }) })
	);
	await choose.click();
	await chosenFolder().getByText('atlas', { exact: true }).waitFor();
	assert.equal(await chosenFolder().getByText('atlas').getAttribute('title'), folder, 'the whole path is the title');
	assert.equal(await page.getByRole('alert').count(), 0, 'the refusal is gone once a folder is chosen');
	await page.getByRole('button', { name: 'Change working folder' }).waitFor();
	await page.getByRole('button', { name: 'Clear working folder' }).waitFor();
	await axeBothSchemes(page, 'composer with a working folder', problems);

	// The chat's first message: the run reads the folder's context file.
	const first = await ask('Which project is this chat about');
	const chatPath = new URL(page.url()).pathname;
	assert.match(systemText(first), /## Workspace Context/);
	assert.ok(systemText(first).includes(CONTEXT_TEXT), "the folder's .orvo.md is in the system prompt");
	await page.emulateMedia({ colorScheme: 'light' });
	await page.screenshot({ path: join(shots, 'working-folder-chosen.png') });

	// Over a reload the chat keeps its folder, and its next message goes with it.
	await page.reload();
	await chosenFolder().getByText('atlas', { exact: true }).waitFor();
	assert.equal(await chosenFolder().getByText('atlas').getAttribute('title'), folder);
	const again = await ask('Still about the maps after the reload');
	assert.equal(new URL(page.url()).pathname, chatPath, 'the same chat');
	assert.ok(systemText(again).includes(CONTEXT_TEXT), 'the folder is sent after the reload');

	// A new chat has none of its own.
	await page.goto(orvo.base + '/assistant/threads');
	await page.getByRole('button', { name: 'Choose working folder' }).waitFor();
	assert.equal(await chosenFolder().count(), 0, 'a new chat starts without a folder');

	// "/new" goes on in a new chat, in the same folder.
	await page.goto(orvo.base + chatPath);
	await chosenFolder().waitFor();
	await page
		.getByRole('textbox', { name: /message/i })
		.first()
		.click();
	await page.keyboard.type('/new');
	await page.keyboard.press('Enter');
	await page.waitForURL((u) => /^\/assistant\/threads\/[^/]+$/.test(u.pathname) && u.pathname !== chatPath);
	const nextPath = new URL(page.url()).pathname;
	await chosenFolder().getByText('atlas', { exact: true }).waitFor();

	// Cleared, the folder is gone from that chat, after a reload too, and from its runs.
	await page.getByRole('button', { name: 'Clear working folder' }).click();
	await chosenFolder().waitFor({ state: 'detached' });
	await page.reload();
	await page.getByRole('button', { name: 'Choose working folder' }).waitFor();
	assert.equal(await chosenFolder().count(), 0, 'no folder after the reload');
	const cleared = await ask('And now without any folder');
	assert.equal(new URL(page.url()).pathname, nextPath);
	assert.doesNotMatch(systemText(cleared), /## Workspace Context/);
	assert.ok(!systemText(cleared).includes(CONTEXT_TEXT), 'no folder context once cleared');
	// The first chat keeps its own.
	await page.goto(orvo.base + chatPath);
	await chosenFolder().getByText('atlas', { exact: true }).waitFor();

	assert.deepEqual(problems, [], 'no serious or critical accessibility violation in the composer');
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
