// The provider form's model list, read by the program from a local
// OpenAI-compatible service that sends no CORS headers: the reason it could
// not be read is shown beside the Model field, a profile of such a service
// is never saved without a model, and the edit form reads the list with the
// stored key.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { completeSetup, isApi, notBuiltCalls, openPage, startRun } from './browser-run.mjs';
import { FAKE_MODEL } from './fake-provider.mjs';

test('provider form: why the model list could not be read, no profile saved without a model, the stored key used when editing', { timeout: 180_000 }, async (t) => {
	const run = await startRun(t);
	const { apiKey, fake, orvo, shots, pageErrors } = run;
	await completeSetup(run);
	const page = await openPage(run);
	const unexpected = notBuiltCalls(page);
	const creates = [];
	page.on('request', (r) => {
		if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/v1/providers') creates.push(r.postData());
	});

	await page.goto(orvo.base + '/settings/providers?add=1');
	const form = page.getByRole('form', { name: 'Add a provider' });
	await form.getByLabel('Type', { exact: true }).selectOption('deepseek');
	await form.getByLabel('API key', { exact: true }).fill('sk-wrong');
	await form.getByLabel('Base URL', { exact: true }).fill(fake.baseUrl);
	const reason = 'The model list could not be read: the service refused the key (HTTP 401)';
	await form.getByRole('status').filter({ hasText: reason }).waitFor();
	assert.equal(await form.getByLabel('Model', { exact: true }).inputValue(), '');
	await page.screenshot({ path: join(shots, 'provider-models-refused.png') });

	// Adding it now would send every request to a model the service does not serve.
	await form.getByRole('button', { name: 'Add provider' }).click();
	await form
		.getByRole('alert')
		.filter({ hasText: 'Choose or type the model this service should use (the model list could not be read: the service refused the key (HTTP 401)).' })
		.waitFor();
	assert.deepEqual(creates, [], 'nothing was saved');

	// The right key: the program reads the list and the first model is taken.
	await form.getByLabel('API key', { exact: true }).fill(apiKey);
	await page.waitForFunction(() => document.querySelector('#pv-model')?.value !== '');
	assert.equal(await form.getByLabel('Model', { exact: true }).inputValue(), FAKE_MODEL);
	assert.equal(await form.getByRole('status').count(), 0, 'no reason once the list is read');
	await form.getByRole('button', { name: 'Add provider' }).click();
	// The first provider leads to a chat; its card is back in the settings.
	await page.waitForURL((u) => u.pathname === '/assistant/threads');
	await page.goto(orvo.base + '/settings/providers');
	const card = page.locator('.provider', { hasText: 'DeepSeek' });
	await card.waitFor();
	assert.equal(creates.length, 1);
	assert.equal(JSON.parse(creates[0]).model, FAKE_MODEL);

	// Editing: the list is read with the stored key, which the page never holds.
	const before = fake.requests.filter((r) => r.path === '/v1/models').length;
	await card.getByRole('button', { name: 'Edit' }).click();
	const edit = card.getByRole('form', { name: 'Edit DeepSeek' });
	await edit.locator('#pv-edit-served option').first().waitFor({ state: 'attached' });
	assert.deepEqual(await edit.locator('#pv-edit-served option').evaluateAll((os) => os.map((o) => o.value)), [FAKE_MODEL]);
	const listed = fake.requests.filter((r) => r.path === '/v1/models');
	assert.ok(listed.length > before, 'the edit form asked again');
	assert.equal(listed.at(-1).authorization, `Bearer ${apiKey}`, 'with the stored key');
	assert.ok(listed.every((r) => r.origin === undefined), 'the page never reached the service itself');

	assert.deepEqual(unexpected, [], 'no call answered 501');
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});

test('provider form: a service on this computer that takes no key is added without one, and its test passes', { timeout: 180_000 }, async (t) => {
	const run = await startRun(t, { keyless: true });
	const { fake, orvo, pageErrors } = run;
	await completeSetup(run);
	const page = await openPage(run);
	const unexpected = notBuiltCalls(page);

	await page.goto(orvo.base + '/settings/providers?add=1');
	const form = page.getByRole('form', { name: 'Add a provider' });
	await form.getByLabel('Type', { exact: true }).selectOption('deepseek');
	await form.getByLabel('Base URL', { exact: true }).fill(fake.baseUrl);
	await page.waitForFunction(() => document.querySelector('#pv-model')?.value !== '');
	await form.getByRole('button', { name: 'Add provider' }).click();
	await page.waitForURL((u) => u.pathname === '/assistant/threads');

	// Its test passes without a key ("Missing API key" before).
	await page.goto(orvo.base + '/settings/providers');
	const card = page.locator('.provider', { hasText: 'DeepSeek' });
	await card.waitFor();
	const tested = page.waitForResponse((r) => isApi(r, 'POST', /\/api\/v1\/providers\/[^/]+\/test$/));
	await card.getByRole('button', { name: 'Test' }).click();
	const answer = await (await tested).json();
	assert.equal(answer.success, true, JSON.stringify(answer));
	assert.ok(fake.requests.every((r) => !r.authorization || r.authorization === 'Bearer '), 'no key was sent');

	assert.deepEqual(unexpected, [], 'no call answered 501');
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
