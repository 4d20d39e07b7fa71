// A chat without any model provider, in a real browser against the real
// program: the error says where to add one and, with the message it failed
// on, stays over a reload; once a
// provider is added (here through the program, as another window would) and
// the window is back in focus, the error goes.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addFakeProvider, completeSetup, openPage, startRun } from './browser-run.mjs';

test('without a provider the chat says where to add one, until one is added', { timeout: 180_000 }, async (t) => {
	const run = await startRun(t);
	const { orvo, pageErrors } = run;
	await completeSetup(run);
	const page = await openPage(run);
	await page.goto(orvo.base + '/assistant/threads');
	const composer = page.getByRole('textbox', { name: /message/i }).first();
	await composer.waitFor();
	await page.keyboard.type('Is anyone there?');
	await page.keyboard.press('Enter');
	await page.waitForURL((u) => /^\/assistant\/threads\/[^/]+$/.test(u.pathname));
	const banner = page.locator('.banner.error[role=alert]');
	await banner.waitFor();
	await banner.getByRole('link', { name: 'Settings > Providers' }).waitFor();
	const said = await banner.innerText();
	const asked = page.locator('.msg.user .bubble', { hasText: 'Is anyone there?' });
	assert.equal(await asked.count(), 1, 'the message stays in the view');

	await page.reload();
	await banner.waitFor();
	assert.equal(await banner.innerText(), said, 'the error the run ended with is shown after a reload');
	await asked.waitFor();
	assert.equal(await page.locator('.typing').count(), 0, 'nothing is awaited any more');

	await addFakeProvider(run);
	await page.evaluate(() => window.dispatchEvent(new Event('focus')));
	await banner.waitFor({ state: 'detached' });
	assert.deepEqual(pageErrors, []);
	run.passed();
});
