// "Check for updates" on the About page against the real program, which asks
// a small local release folder: a newer version there is shown as available;
// the same version as this program gives "You're on the latest version".
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { addFakeProvider, completeSetup, openPage, startRun } from './browser-run.mjs';

/** A release folder on a loopback port whose version.json says `state.version`. */
async function releaseFolder(state) {
	const asked = [];
	const server = createServer((req, res) => {
		asked.push(req.url);
		if (req.url === '/version.json') {
			res.writeHead(200, { 'content-type': 'application/json' });
			res.end(JSON.stringify({ version: state.version }));
		} else {
			res.writeHead(404).end();
		}
	});
	await new Promise((r) => server.listen(0, '127.0.0.1', r));
	return { url: `http://127.0.0.1:${server.address().port}`, asked, close: () => new Promise((r) => server.close(r)) };
}

test('About: check for updates shows a newer version, and says when there is none', { timeout: 300_000 }, async (t) => {
	const state = { version: '99.0.0' };
	const release = await releaseFolder(state);
	t.after(() => release.close());
	const run = await startRun(t, { env: { ORVO_RELEASE_URL: release.url } });
	const { orvo, shots, pageErrors } = run;
	const page = await openPage(run);
	await addFakeProvider(run);
	await completeSetup(run);

	await page.goto(orvo.base + '/settings/about');
	await page.getByRole('heading', { level: 1, name: 'About' }).waitFor();
	const checked = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/update/check');
	await page.getByRole('button', { name: 'Check for updates' }).click();
	const answer = await (await checked).json();
	assert.equal(answer.available, true, JSON.stringify(answer));
	await page.getByText('Version 99.0.0 is available.').waitFor();
	assert.ok(release.asked.includes('/version.json'), 'the program asked the release folder');
	await page.screenshot({ path: join(shots, 'about-update.png') });

	const current = (await (await fetch(orvo.base + '/health')).json()).version;
	state.version = current;
	await page.getByRole('button', { name: 'Check for updates' }).click();
	await page.getByText("You're on the latest version").waitFor();

	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
