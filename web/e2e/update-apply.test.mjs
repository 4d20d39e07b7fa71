// An update applied from About, against the C++ release server of
// tests/support: the program (a copy, since the update replaces it) finds
// the newer release, downloads it and checks its signed checksums; "Install
// and relaunch" asks the program to apply it, which answers "restarting" and
// runs the new file in the same process. The new file here records that it
// ran and then starts the real program again, which answers on the same port.
//
//   npm run e2e          (needs the program and the test peers built)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { completeSetup, notBuiltCalls, openPage, startRun, until } from './browser-run.mjs';
import { programPath } from './orvo-process.mjs';
import { startPeers } from './remote-peers.mjs';

test('About: a downloaded update is installed and the program relaunched', { timeout: 300_000 }, async (t) => {
	const bin = mkdtempSync(join(tmpdir(), 'orvo-e2e-bin-'));
	t.after(() => rmSync(bin, { recursive: true, force: true }));
	const installed = join(bin, 'orvo');
	copyFileSync(programPath(), installed);
	chmodSync(installed, 0o755);
	// The "new version": says its version when asked, else marks that it ran
	// with the same environment and starts the real program in its place.
	const next = [
		'#!/bin/sh',
		'if [ "$1" = --version ]; then echo "Orvo 99.0.0"; exit 0; fi',
		'echo "pid=$$" > "$ORVO_HOME/relaunched"',
		`exec '${programPath()}' "$@"`,
		''
	].join('\n');
	const peers = await startPeers(t, { release: { version: '99.0.0', publish: { version: '99.0.0', body: next } } });

	const run = await startRun(t, { env: { ORVO_RELEASE_URL: peers.release }, binary: installed });
	const { orvo, shots, pageErrors } = run;
	await completeSetup(run);
	const page = await openPage(run);
	const unexpected = notBuiltCalls(page);

	await page.goto(orvo.base + '/settings/about');
	await page.getByRole('heading', { level: 1, name: 'About' }).waitFor();
	await page.getByRole('button', { name: 'Check for updates' }).click();
	await page.getByText('Version 99.0.0 is available.').waitFor();
	// The download and its verification end in "ready": the install button.
	const install = page.getByRole('button', { name: 'Install and relaunch' });
	await install.waitFor();
	await page.screenshot({ path: join(shots, 'update-ready.png') });

	const received = await peers.received('release');
	const fetched = (path) => received.requests.filter((r) => r.target === `/releases/${path}`);
	for (const path of ['99.0.0/checksums.txt', '99.0.0/checksums.txt.sig']) {
		assert.ok(fetched(path).length > 0, `the program fetched ${path}: ${JSON.stringify(received)}`);
		for (const r of fetched(path)) assert.equal(r.userAgent, 'orvo-updater');
	}
	const asset = received.requests.filter((r) => r.target.startsWith('/releases/99.0.0/orvo-'));
	assert.equal(asset.length, 1, JSON.stringify(received));

	const applied = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/update/apply');
	await install.click();
	// The button is held while the program relaunches.
	await page.getByRole('button', { name: 'Install and relaunch', disabled: true }).waitFor();
	const answer = await applied;
	assert.equal(answer.status(), 200);
	assert.deepEqual(await answer.json(), { status: 'restarting' });

	const marker = join(orvo.home, 'relaunched');
	await until('the new file to run', () => existsSync(marker));
	assert.equal(readFileSync(installed, 'utf8'), next, 'the new file replaced the program');
	// The relaunched program answers on the same address again.
	await until('the relaunched program', async () => {
		try {
			return (await fetch(orvo.base + '/health', { signal: AbortSignal.timeout(2000) })).status === 200;
		} catch {
			return false;
		}
	});

	assert.deepEqual(unexpected, [], 'no call answered 501');
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
