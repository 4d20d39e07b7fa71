// The first answer with a model service on this computer, in a real browser
// against the real program from an empty data folder: the program finds the
// local OpenAI-compatible service (the fake, on a port named through
// ORVO_LOCAL_MODEL_PORTS beside one where nothing listens, since the usual
// ports may be taken on a shared machine), the Welcome step offers it with
// its address, and one click, the message and Enter give the first answer.
// Every user action is counted. Also: the terms of use, linked from the
// Welcome step and from About, readable before the setup is done.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { api, completeSetup, countedActions, isApi, openPage, startRun } from './browser-run.mjs';
import { FAKE_MODEL } from './fake-provider.mjs';
import { pickFreePort } from './orvo-process.mjs';

test('a model service on this computer: the first answer in three actions from an empty folder', { timeout: 180_000 }, async (t) => {
	const nobody = await pickFreePort();
	const run = await startRun(t, { keyless: true, env: (fake) => ({ ORVO_LOCAL_MODEL_PORTS: `${nobody},${new URL(fake.baseUrl).port}` }) });
	const { fake, orvo, shots, pageErrors } = run;
	const page = await openPage(run);
	const { actions, act } = countedActions();

	await page.goto(orvo.base + '/');
	await page.waitForURL((u) => u.pathname === '/onboarding');
	const choice = page.getByRole('button', { name: `Use ${FAKE_MODEL} on this computer` });
	await choice.waitFor();
	// The address the one click will use is shown before it, beside the terms it accepts.
	await page.getByText(`found at ${fake.baseUrl}`, { exact: true }).waitFor();
	await page.getByRole('link', { name: 'terms of use' }).waitFor();
	await page.getByText(/default permissions/).waitFor();
	assert.equal(await page.getByRole('button', { name: 'Use my own model provider' }).count(), 1, 'the other ways stay');
	assert.equal(await page.getByRole('button', { name: 'Sign in with Orvo' }).count(), 1);
	await page.screenshot({ path: join(shots, 'onboarding-local.png') });

	const accepted = page.waitForResponse((r) => isApi(r, 'POST', '/api/v1/user/me/accept-terms'));
	const created = page.waitForResponse((r) => isApi(r, 'POST', '/api/v1/providers'));
	const tested = page.waitForResponse((r) => isApi(r, 'POST', /^\/api\/v1\/providers\/[^/]+\/test$/));
	const completed = page.waitForResponse((r) => isApi(r, 'POST', '/api/v1/setup/complete'));
	await act(`click Use ${FAKE_MODEL} on this computer`, () => choice.click());
	assert.equal((await accepted).status(), 200);
	const profile = await (await created).json();
	assert.equal(profile.baseUrl, fake.baseUrl);
	assert.equal(profile.model, FAKE_MODEL);
	const testAnswer = await (await tested).json();
	assert.equal(testAnswer.success, true, `the provider test: ${JSON.stringify(testAnswer)}`);
	assert.equal((await completed).status(), 200);

	// The chat, the composer focused.
	await page.waitForURL((u) => u.pathname === '/assistant/threads');
	const composer = page.getByRole('textbox', { name: /message/i }).first();
	await composer.waitFor({ state: 'visible' });
	await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'textbox' || document.activeElement?.tagName === 'TEXTAREA');
	assert.equal(await composer.evaluate((el) => el === document.activeElement), true, 'the composer holds the focus');

	const marker = randomBytes(4).toString('hex');
	const prompt = `Please greet the local test ${marker}`;
	const whole = `Hello from this computer ${marker}.`;
	const answer = fake.script({ match: marker, parts: ['Hello from ', `this computer ${marker}.`] });
	await act('type the message', () => page.keyboard.type(prompt));
	await act('press Enter', () => page.keyboard.press('Enter'));
	await answer.done;
	await page.locator('.msg.assistant .text', { hasText: whole }).waitFor();
	await page.screenshot({ path: join(shots, 'first-answer-local.png') });

	assert.deepEqual(actions, [`click Use ${FAKE_MODEL} on this computer`, 'type the message', 'press Enter']);
	console.log(`actions from an empty data folder to the first answer with a local service: ${actions.length}`);

	const asked = fake.requests.filter((r) => !r.side && r.lastUser.includes(prompt));
	assert.equal(asked.length, 1, 'the message reaches the model once');
	assert.equal(asked[0].body.model, FAKE_MODEL);
	const listed = fake.requests.filter((r) => r.path === '/v1/models');
	assert.ok(listed.length >= 1, 'the program asked the service for its models');
	assert.ok(
		listed.every((r) => r.origin === undefined && r.method === 'GET'),
		'only the program reads the model list (no page origin)'
	);
	assert.deepEqual(
		fake.requests.filter((r) => r.authorization !== undefined).map((r) => r.path),
		[],
		'no key is sent to the service found on this computer'
	);
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});

/** A service on a loopback port that lists a model and fails every other request, as one whose model cannot load. */
async function startBrokenService() {
	const server = createServer((req, res) => {
		if (req.method === 'GET' && req.url === '/v1/models') {
			res.writeHead(200, { 'content-type': 'application/json' });
			res.end(JSON.stringify({ object: 'list', data: [{ id: 'broken-model', object: 'model' }] }));
			return;
		}
		res.writeHead(500, { 'content-type': 'application/json' });
		res.end(JSON.stringify({ error: { message: 'model failed to load' } }));
	});
	await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
	return { port: server.address().port, close: () => new Promise((r) => server.close(r)) };
}

test('a service on this computer that cannot answer: its reason is shown, it is not kept, the other ways stay', { timeout: 120_000 }, async (t) => {
	const broken = await startBrokenService();
	t.after(() => broken.close());
	const run = await startRun(t, { env: { ORVO_LOCAL_MODEL_PORTS: String(broken.port) } });
	const { orvo, pageErrors } = run;
	const page = await openPage(run);

	await page.goto(orvo.base + '/');
	await page.waitForURL((u) => u.pathname === '/onboarding');
	const tested = page.waitForResponse((r) => isApi(r, 'POST', /^\/api\/v1\/providers\/[^/]+\/test$/));
	const removed = page.waitForResponse((r) => isApi(r, 'DELETE', /^\/api\/v1\/providers\/[^/]+$/));
	await page.getByRole('button', { name: 'Use broken-model on this computer' }).click();
	assert.equal((await tested).status(), 200);
	assert.equal((await removed).status(), 200);
	await page
		.getByRole('alert')
		.filter({ hasText: /^broken-model could not be used: / })
		.waitFor();
	assert.equal(new URL(page.url()).pathname, '/onboarding', 'the onboarding stays open');
	assert.deepEqual((await api(run, 'GET', '/providers')).profiles, [], 'the failing service is not kept as a provider');
	assert.equal(await page.getByRole('button', { name: 'Use my own model provider' }).isEnabled(), true);
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});

test('the terms of use: linked from the Welcome step before the setup, and from About after it', { timeout: 120_000 }, async (t) => {
	const run = await startRun(t);
	const { orvo, shots, pageErrors } = run;
	const page = await openPage(run);
	const acceptances = [];
	page.on('request', (r) => {
		if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/v1/user/me/accept-terms') acceptances.push(r.url());
	});

	await page.goto(orvo.base + '/');
	await page.waitForURL((u) => u.pathname === '/onboarding');
	await page.getByText('By continuing you accept the').waitFor();
	await page.getByRole('link', { name: 'terms of use' }).click();
	await page.waitForURL((u) => u.pathname === '/terms');
	await page.getByRole('heading', { name: 'Terms of use' }).waitFor();
	await page.getByText(/provided as is, without warranty/).waitFor();
	await page.getByText(/data folder on this computer/).waitFor();
	await page.screenshot({ path: join(shots, 'terms.png') });
	await page.getByRole('link', { name: 'Back' }).click();
	await page.waitForURL((u) => u.pathname === '/onboarding');
	await page.getByRole('button', { name: 'Skip for now' }).waitFor();
	assert.deepEqual(acceptances, [], 'reading the terms accepts nothing');

	await completeSetup(run);
	await page.goto(orvo.base + '/settings/about');
	await page.getByRole('link', { name: 'Terms of use' }).click();
	await page.waitForURL((u) => u.pathname === '/terms');
	await page.getByRole('heading', { name: 'Terms of use' }).waitFor();
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
