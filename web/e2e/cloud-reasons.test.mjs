// What the interface says when the Orvo cloud is not there, against the real
// program: "Sign in with Orvo" ends at once with the program's reason when
// the cloud's sign-in page cannot be reached (in the onboarding and in
// Settings → Account), and About → "Check for updates" shows the program's
// answer in place.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { notBuiltCalls, openPage, startRun } from './browser-run.mjs';
import { pickFreePort } from './orvo-process.mjs';

test('without the cloud: the sign-in ends with its reason, the update check shows the answer', { timeout: 180_000 }, async (t) => {
	// Nothing listens on this port: the cloud cannot be reached.
	const cloud = `http://127.0.0.1:${await pickFreePort()}`;
	const run = await startRun(t, { env: { ORVOAI_API_URL: cloud } });
	const { orvo, shots, pageErrors } = run;
	const page = await openPage(run);
	const unexpected = notBuiltCalls(page);
	const reason = new RegExp(`^the Orvo sign-in page at ${cloud.replace(/[.:/]/g, '\\$&')} cannot be reached: connection refused`);

	await page.goto(orvo.base + '/');
	await page.waitForURL((u) => u.pathname === '/onboarding');
	const started = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/orvoai/oauth/start');
	await page.getByRole('button', { name: 'Sign in with Orvo' }).click();
	assert.equal((await started).status(), 502);
	await page.getByRole('status').filter({ hasText: reason }).waitFor();
	assert.equal(await page.getByText('Waiting for the sign-in').count(), 0, 'no wait for a page that cannot load');
	assert.equal(await page.getByRole('button', { name: 'Sign in with Orvo' }).isEnabled(), true, 'it can be tried again');
	await page.screenshot({ path: join(shots, 'sign-in-unreachable.png') });
	await page.getByRole('button', { name: 'Skip for now' }).click();
	await page.getByRole('button', { name: 'Continue' }).click();
	await page.getByRole('button', { name: 'Done' }).click();
	await page.waitForURL((u) => u.pathname !== '/onboarding');

	// Settings → Account offers the sign-in too, and ends it the same way.
	await page.goto(orvo.base + '/settings/account');
	await page.getByText('Not connected').waitFor();
	await page.getByRole('button', { name: 'Sign in with Orvo' }).click();
	await page.getByRole('status').filter({ hasText: reason }).waitFor();

	// About: the program's answer to the update check, in place.
	await page.goto(orvo.base + '/settings/about');
	const checked = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/update/check');
	await page.getByRole('button', { name: 'Check for updates' }).click();
	const answer = await checked;
	assert.equal(answer.status(), 503);
	await page.getByRole('status').filter({ hasText: 'no release server configured' }).waitFor();
	await page.screenshot({ path: join(shots, 'about-no-release-server.png') });

	assert.deepEqual(unexpected.filter((u) => !/\/orvoai\/(account|status)$/.test(new URL(u).pathname)), [], 'no call answered 501');
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
