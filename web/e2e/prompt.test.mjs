// The prompt window's page in a real browser against the real program: a line
// typed into /prompt and sent with Enter goes to the companion chat over the
// socket, reaches the model once, the input is empty again and the answer
// streams into the window; without a provider the window says why no answer
// comes. The companion chat is listed in the main window.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { addFakeProvider, completeSetup, openPage, startRun } from './browser-run.mjs';

test('a line sent from /prompt goes to the companion chat and the input clears', { timeout: 180_000 }, async (t) => {
	const run = await startRun(t);
	const { fake, orvo, pageErrors } = run;
	await addFakeProvider(run);
	// The onboarding is not this test's: setup is done through the program.
	await completeSetup(run);
	const page = await openPage(run, { width: 600, height: 80 });
	const sent = [];
	page.on('websocket', (ws) =>
		ws.on('framesent', (f) => {
			for (const line of String(f.payload).split('\n')) {
				try {
					sent.push(JSON.parse(line));
				} catch {
					/* not a frame of ours */
				}
			}
		})
	);

	const marker = randomBytes(4).toString('hex');
	const line = `From the prompt window ${marker}`;
	const answer = fake.script({ match: marker, parts: ['Noted', ' and **done**.'], hold: true });
	await page.goto(orvo.base + '/prompt');
	const input = page.getByRole('textbox', { name: 'Ask Orvo' });
	await input.waitFor({ state: 'visible' });
	assert.equal(new URL(page.url()).pathname, '/prompt', 'the page is its own, not an agent named "prompt"');
	await input.fill(line);
	await input.press('Enter');
	const shown = page.getByRole('region', { name: 'Answer' });
	await answer.served;
	await shown.getByText('Noted').waitFor();
	assert.equal(await shown.getAttribute('aria-busy'), 'true', 'shown while it streams');
	answer.release();
	await answer.done;
	await shown.locator('strong', { hasText: 'done' }).waitFor();
	await page.waitForFunction(() => document.querySelector('[aria-label="Answer"]')?.getAttribute('aria-busy') === 'false');
	assert.equal(await input.inputValue(), '');
	assert.equal(await shown.getByRole('alert').count(), 0);

	const companion = await (await fetch(orvo.base + '/api/v1/chats/companion')).json();
	const chats = sent.filter((f) => f.type === 'chat' && f.data?.prompt === line);
	assert.equal(chats.length, 1, 'one chat frame');
	assert.equal(chats[0].data.session_id, companion.sessionKey);
	assert.equal(fake.requests.filter((q) => !q.side && q.lastUser.includes(line)).length, 1, 'the line reaches the model once');

	// The companion chat is in the main window's chat list.
	await page.setViewportSize({ width: 1280, height: 800 });
	await page.goto(orvo.base + '/assistant/threads');
	await page.getByRole('list', { name: 'Chats' }).locator(`li[data-chat="${companion.chat.id}"]`).waitFor();
	assert.deepEqual(pageErrors, []);
	run.passed();
});

test('without a provider the prompt window says why no answer comes', { timeout: 180_000 }, async (t) => {
	const run = await startRun(t);
	const { orvo, pageErrors } = run;
	await completeSetup(run);
	const page = await openPage(run, { width: 600, height: 320 });
	await page.goto(orvo.base + '/prompt');
	const input = page.getByRole('textbox', { name: 'Ask Orvo' });
	await input.waitFor({ state: 'visible' });
	await input.fill('Is anyone there?');
	await input.press('Enter');
	const reason = page.getByRole('region', { name: 'Answer' }).getByRole('alert');
	await reason.waitFor();
	assert.match(await reason.innerText(), /provider|model/i);
	assert.deepEqual(pageErrors, []);
	run.passed();
});
