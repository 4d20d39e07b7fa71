// A chat's messages in a real browser against the real program, with the
// page's Markdown renderer held back: the messages the server sent HTML for
// (a user's text as the renderer draws it: a newline is a line break) show
// without it, and a chat holding one it sent none for (raw HTML) shows once
// the renderer has come, drawn by it.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, completeSetup, openPage, startRun, until } from './browser-run.mjs';
import { sql } from './program-calls.mjs';

async function chatOf(run, rows) {
	const made = await api(run, 'POST', '/agents/assistant/chats', {});
	const chatId = made.chat.id;
	const values = rows.map(([role, content], i) => `('${chatId}-${i}', '${chatId}', '${role}', '${content}', ${1_700_000_000 + i})`);
	sql(run.orvo.home, `INSERT INTO chat_messages(id, chat_id, role, content, created_at) VALUES ${values.join(',')}`);
	return chatId;
}

test("user messages show from the server's HTML before the Markdown renderer loads, the others once it has", { timeout: 120_000 }, async (t) => {
	const run = await startRun(t);
	await completeSetup(run);
	const drawn = await chatOf(run, [
		['user', 'Plain **bold**\nsecond line'],
		['assistant', 'An *answer*.']
	]);
	const raw = await chatOf(run, [
		['user', 'Hi <b>raw</b> there\nand on'],
		['assistant', 'Noted.']
	]);

	const page = await openPage(run);
	let release;
	const held = new Promise((r) => (release = r));
	let asked = 0;
	await page.route(/\/_app\/immutable\/chunks\/[^/]+\.js$/, async (route) => {
		const response = await route.fetch();
		const body = await response.text();
		if (/\bas Marked\b/.test(body)) {
			asked++;
			await held;
		}
		await route.fulfill({ response, body });
	});

	await page.goto(`${run.orvo.base}/assistant/threads/${encodeURIComponent(drawn)}`);
	const user = page.locator('.msg.user .md');
	await page.locator('.msg.assistant', { hasText: 'An answer.' }).waitFor();
	assert.equal(await user.locator('strong').textContent(), 'bold');
	assert.equal(await user.locator('p > br').count(), 1, 'the newline is a line break');
	assert.equal(await page.locator('.msg.assistant em').textContent(), 'answer');
	await until('the page asks for the renderer once its first frame is out', () => asked > 0);

	const answered = page.waitForResponse((r) => r.url().includes(`/chats/${raw}/messages`));
	await page.goto(`${run.orvo.base}/assistant/threads/${encodeURIComponent(raw)}`);
	await answered;
	await until('the renderer is asked again', () => asked > 1);
	assert.equal(await page.locator('.msg').count(), 0, 'the chat waits for the renderer its message needs');
	release();
	const rendered = page.locator('.msg.user .md', { hasText: 'Hi raw there' });
	await rendered.waitFor();
	assert.equal(await rendered.locator('b').textContent(), 'raw');
	assert.equal(await rendered.locator('p > br').count(), 1);
	assert.equal(await page.locator('.md .unrendered').count(), 0);
	assert.deepEqual(run.pageErrors, []);
	run.passed();
});
