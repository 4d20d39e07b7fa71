// The prompt window's page in a real browser against the real program: a line
// typed into /prompt and sent with Enter goes to the companion chat over the
// socket, reaches the model once, and the input is empty again.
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
	const answer = fake.script({ match: marker, parts: ['Noted.'] });
	await page.goto(orvo.base + '/prompt');
	const input = page.getByRole('textbox', { name: 'Ask Orvo' });
	await input.waitFor({ state: 'visible' });
	assert.equal(new URL(page.url()).pathname, '/prompt', 'the page is its own, not an agent named "prompt"');
	await input.fill(line);
	await input.press('Enter');
	await answer.done;
	assert.equal(await input.inputValue(), '');

	const companion = await (await fetch(orvo.base + '/api/v1/chats/companion')).json();
	const chats = sent.filter((f) => f.type === 'chat' && f.data?.prompt === line);
	assert.equal(chats.length, 1, 'one chat frame');
	assert.equal(chats[0].data.session_id, companion.sessionKey);
	assert.equal(fake.requests.filter((q) => !q.side && q.lastUser.includes(line)).length, 1, 'the line reaches the model once');
	assert.deepEqual(pageErrors, []);
	run.passed();
});
