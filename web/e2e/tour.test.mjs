// The first-run tour against the real program: one "Welcome tour" dialog
// holds the account choice and the welcome; Escape ends the whole tour; and
// with starter install codes configured the finale's "Set me up" sends them.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addFakeProvider, completeSetup, openPage, startRun } from './browser-run.mjs';

const CODES = ['AGNT-TOUR-0001', 'SKIL-TOUR-0002'];

async function withTourPending(page, base) {
	await page.goto(base + '/assistant/threads');
	await page.evaluate(() => localStorage.setItem('orvo:tour-pending', '1'));
	await page.reload();
	const tour = page.getByRole('dialog', { name: 'Welcome tour' });
	await tour.waitFor();
	return tour;
}

test('the tour: Escape ends it, and "Set me up" sends the starter codes', { timeout: 300_000 }, async (t) => {
	const run = await startRun(t, { env: { ORVO_STARTER_INSTALL_CODES: CODES.join(',') } });
	const { orvo, pageErrors } = run;
	const info = await (await fetch(orvo.base + '/server.json')).json();
	assert.deepEqual(info.starterInstallCodes, CODES);
	const page = await openPage(run);
	await addFakeProvider(run);
	await completeSetup(run);

	let tour = await withTourPending(page, orvo.base);
	assert.equal(await tour.getByRole('button', { name: 'Personal' }).count(), 1, 'the account choice is in the welcome dialog');
	assert.equal(await page.getByRole('dialog').count(), 1, 'one dialog');
	await page.keyboard.press('Escape');
	await tour.waitFor({ state: 'detached' });
	assert.equal(await page.evaluate(() => localStorage.getItem('orvo:tour-pending')), null, 'Escape ends the whole tour');

	tour = await withTourPending(page, orvo.base);
	const sent = [];
	page.on('websocket', (ws) => ws.on('framesent', (f) => sent.push(String(f.payload))));
	await page.reload();
	await tour.waitFor();
	await tour.getByRole('button', { name: 'Business' }).click();
	await tour.getByRole('button', { name: 'Start the tour' }).click();
	while (await tour.getByRole('button', { name: 'Next' }).count()) await tour.getByRole('button', { name: 'Next' }).click();
	await tour.getByRole('button', { name: 'Set me up' }).click();
	await page.getByRole('dialog', { name: 'Install' }).getByText(CODES[0]).waitFor();
	const prompts = () =>
		sent.flatMap((s) => {
			try {
				const f = JSON.parse(s);
				return f.type === 'chat' ? [f.data.prompt] : [];
			} catch {
				return [];
			}
		});
	for (let i = 0; i < 100 && prompts().length < CODES.length; i++) await new Promise((r) => setTimeout(r, 100));
	assert.deepEqual(prompts(), CODES, 'each starter code went to the assistant');
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
