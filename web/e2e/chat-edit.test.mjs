// The chat view's edit, retry and session commands in a real browser against
// the real program and a local OpenAI-compatible model service: an edited
// question replaces the exchange (after a reload the chat holds the edited
// question and one new answer, and the model saw only the new text), retry
// answers the same question again in place of the old answer, and "/help" is
// answered by the program without the model.
//
//   npm run e2e          (needs the program built: ./dev.sh build)
//
// Environment: ORVO_BUILD_DIR or ORVO_BINARY pick the program; ORVO_CHROMIUM the
// browser (default /usr/bin/chromium).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { addFakeProvider, completeSetup, openPage, startRun } from './browser-run.mjs';

/** The user and assistant messages the program has stored for the chat. */
async function storedExchange(orvo, chatId) {
	const r = await fetch(`${orvo.base}/api/v1/chats/${encodeURIComponent(chatId)}/messages`);
	assert.equal(r.status, 200);
	const body = await r.json();
	return body.messages.filter((m) => m.role === 'user' || m.role === 'assistant').map((m) => [m.role, m.content]);
}

/** The roles and texts of the model's request. */
const conversation = (request) => (request.body?.messages ?? []).map((m) => [m.role, typeof m.content === 'string' ? m.content : JSON.stringify(m.content)]);

test('edit and retry replace the exchange, and /help is answered by the program', { timeout: 240_000 }, async (t) => {
	const run = await startRun(t);
	const { apiKey, fake, orvo, shots, pageErrors } = run;
	await addFakeProvider(run);
	await completeSetup(run);
	const page = await openPage(run);

	const marker = randomBytes(4).toString('hex');
	const original = `What is the colour of ${marker}?`;
	const edited = `What is the shape of ${marker}?`;
	const firstAnswer = `It is blue, ${marker}.`;
	const editedAnswer = `It is round, ${marker}.`;
	const retryAnswer = `It is square, ${marker}.`;
	fake.script({ match: original, parts: [firstAnswer] });
	const afterEdit = fake.script({ match: edited, parts: [editedAnswer] });

	await page.goto(orvo.base + '/');
	await page.waitForURL((u) => u.pathname === '/assistant/threads');
	const composer = page.getByRole('textbox').first();
	await composer.waitFor({ state: 'visible' });
	await composer.click();
	await page.keyboard.type(original);
	await page.keyboard.press('Enter');
	await page.waitForURL((u) => /^\/assistant\/threads\/[^/]+$/.test(u.pathname) && !u.searchParams.has('active'));
	const chatPath = new URL(page.url()).pathname;
	const chatId = decodeURIComponent(chatPath.split('/').pop());
	await page.locator('.msg.assistant .text', { hasText: firstAnswer }).waitFor();
	await page.locator('.typing').waitFor({ state: 'detached' });

	// Edit: the question gets new text; the old answer goes and one new answer comes.
	await page.locator('.msg.user').filter({ hasText: original }).getByRole('button', { name: 'Edit' }).click();
	const editor = page.getByRole('textbox', { name: 'Edit' });
	await editor.fill(edited);
	await page.locator('.msg.user .edit').getByRole('button', { name: 'Send' }).click();
	await afterEdit.done;
	await page.locator('.msg.assistant .text', { hasText: editedAnswer }).waitFor();
	await page.locator('.typing').waitFor({ state: 'detached' });
	const editRequests = fake.requests.filter((r) => r.scripted && r.lastUser.includes(edited));
	assert.equal(editRequests.length, 1, 'the edited question reaches the model once');
	// The conversation, without the reminders the program adds after it.
	const seen = conversation(editRequests[0]).filter(([role, text]) => (role === 'user' || role === 'assistant') && !text.startsWith('<system-reminder>'));
	assert.deepEqual(seen, [['user', edited]], 'the model sees only the new text');

	await page.reload();
	await page.waitForURL((u) => u.pathname === chatPath);
	await page.locator('.msg.assistant .text', { hasText: editedAnswer }).waitFor();
	assert.equal(await page.locator('.msg.user').count(), 1, 'one question after the reload');
	assert.equal(await page.locator('.msg.assistant').count(), 1, 'one answer after the reload');
	assert.deepEqual(await storedExchange(orvo, chatId), [
		['user', edited],
		['assistant', editedAnswer]
	]);
	await page.screenshot({ path: join(shots, 'chat-edit.png') });

	// Retry: the same question is answered again in place of the old answer.
	const afterRetry = fake.script({ match: edited, parts: [retryAnswer] });
	await page.getByRole('button', { name: 'Retry' }).click();
	await afterRetry.done;
	await page.locator('.msg.assistant .text', { hasText: retryAnswer }).waitFor();
	await page.locator('.typing').waitFor({ state: 'detached' });
	await page.reload();
	await page.waitForURL((u) => u.pathname === chatPath);
	await page.locator('.msg.assistant .text', { hasText: retryAnswer }).waitFor();
	assert.equal(await page.locator('.msg.user').count(), 1, 'one question after the retry and a reload');
	assert.equal(await page.locator('.msg.assistant').count(), 1, 'one answer after the retry and a reload');
	assert.deepEqual(await storedExchange(orvo, chatId), [
		['user', edited],
		['assistant', retryAnswer]
	]);

	// "/help": answered by the program, not stored, the model not asked.
	const asked = () => fake.requests.filter((r) => !r.side).length;
	const before = asked();
	await composer.click();
	await page.keyboard.type('/help');
	await page.keyboard.press('Escape'); // closes the command list
	await page.keyboard.press('Enter');
	await page.locator('.msg.assistant', { hasText: 'Available commands' }).waitFor();
	await page.screenshot({ path: join(shots, 'chat-help.png') });
	assert.equal(asked(), before, 'the model is not asked for /help');
	assert.deepEqual(await storedExchange(orvo, chatId), [
		['user', edited],
		['assistant', retryAnswer]
	]);

	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
