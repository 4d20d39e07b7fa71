// The prompt window's page in a real browser against the real program: a line
// typed into /prompt and sent with Enter goes to the companion chat over the
// socket, reaches the model once, and the input is empty again.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { chromium } from 'playwright-core';
import { FAKE_MODEL, startFakeProvider } from './fake-provider.mjs';
import { startOrvo } from './orvo-process.mjs';

const CHROMIUM = process.env.ORVO_CHROMIUM || '/usr/bin/chromium';
const WAIT_MS = 60_000;

test('a line sent from /prompt goes to the companion chat and the input clears', { timeout: 180_000 }, async (t) => {
	const apiKey = 'sk-e2e-' + randomBytes(12).toString('hex');
	const cleanups = [];
	t.after(async () => {
		for (const c of cleanups.reverse()) await c();
	});
	const fake = await startFakeProvider({ apiKey });
	cleanups.push(() => fake.close());
	const orvo = await startOrvo();
	cleanups.push(() => orvo.stop());
	const r = await fetch(orvo.base + '/api/v1/providers', {
		method: 'POST',
		headers: { 'content-type': 'application/json' },
		body: JSON.stringify({ name: 'Local fake', provider: 'deepseek', apiKey, baseUrl: fake.baseUrl, model: FAKE_MODEL })
	});
	assert.equal(r.status, 200);

	const browser = await chromium.launch({
		executablePath: CHROMIUM,
		headless: true,
		args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--disable-dev-shm-usage']
	});
	cleanups.push(() => browser.close());
	const page = await (await browser.newContext({ viewport: { width: 600, height: 80 } })).newPage();
	page.setDefaultTimeout(WAIT_MS);
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(e.message));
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
	// The readiness gate: setup counts as done (the onboarding is not this test's).
	await page.route(
		(url) => url.pathname === '/api/v1/setup/status',
		(route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"setupComplete":true}' })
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
	assert.equal(fake.requests.filter((q) => q.lastUser.includes(line)).length, 1, 'the line reaches the model once');
	assert.deepEqual(pageErrors, []);
});
