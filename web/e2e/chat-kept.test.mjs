// What a chat keeps and shows, against the real program: an answer the user
// stopped still reads "stopped" after a full reload; a model stream that
// breaks off shows the retry in the live bubble, the words before the break
// kept apart from the retry's; a document a tool converted has a link in its
// tool card, served by the program under an id of its own. A page error
// fails the test.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { addFakeProvider, api, completeSetup, openPage, sendInComposer, startRun, until } from './browser-run.mjs';

/** Types `text` into a new chat with the assistant and sends it; the chat's id once the page moved there. */
async function startChat(run, page, text) {
	await page.goto(run.orvo.base + '/assistant/threads');
	return decodeURIComponent((await sendInComposer(page, text)).split('/').pop());
}

/** The chat's stored messages, with their metadata parsed. */
async function storedMessages(run, chatId) {
	const { messages } = await api(run, 'GET', `/chats/${encodeURIComponent(chatId)}/messages`);
	return (messages ?? []).map((m) => ({ ...m, meta: typeof m.metadata === 'string' ? JSON.parse(m.metadata) : (m.metadata ?? {}) }));
}

test('a stopped answer still reads "stopped" after a full reload', { timeout: 300_000 }, async (t) => {
	const run = await startRun(t);
	await addFakeProvider(run);
	await completeSetup(run);
	const page = await openPage(run);

	const held = run.fake.script({ match: 'list the penguins', parts: ['Emperor,', ' king,'], hold: true });
	const chatId = await startChat(run, page, 'Please list the penguins');
	await held.served;
	await page.locator('.msg.assistant .text', { hasText: 'king' }).waitFor();
	await page.getByRole('button', { name: 'Stop', exact: true }).click();
	const bubble = page.locator('.msg.assistant', { hasText: 'Emperor, king,' });
	await bubble.locator('.stopped', { hasText: 'stopped' }).waitFor();
	held.release();

	// The mark is the store's: once the run has ended, a reload reads it back.
	await until('the stopped answer stored with its mark', async () =>
		(await storedMessages(run, chatId)).some((m) => m.role === 'assistant' && m.content.includes('Emperor, king,') && m.meta.stopped === true)
	);
	await page.reload();
	await bubble.locator('.stopped', { hasText: 'stopped' }).waitFor();

	// The next answer, one that ends by itself, carries no mark.
	run.fake.script({ match: 'count them', parts: ['Two kinds.'] });
	const composer = page.getByRole('textbox', { name: /message/i }).first();
	await composer.fill('Now count them');
	await composer.press('Enter');
	const next = page.locator('.msg.assistant', { hasText: 'Two kinds.' });
	await next.waitFor();
	await page.locator('.msg.assistant .text.streaming').waitFor({ state: 'detached' });
	await page.reload();
	await next.waitFor();
	assert.equal(await next.locator('.stopped').count(), 0, 'an answer that ended by itself is not marked');
	await bubble.locator('.stopped').waitFor();

	await page.screenshot({ path: join(run.shots, 'chat-kept-stopped.png') });
	assert.deepEqual(run.pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});

test("a stream that breaks off shows the retry; the words before the break stay apart from the retry's", { timeout: 300_000 }, async (t) => {
	const run = await startRun(t);
	await addFakeProvider(run);
	await completeSetup(run);
	const page = await openPage(run);

	// The first answer breaks off after its words; the one asked again is held half-way.
	run.fake.script({ match: 'spell the alphabet', parts: ['Alpha bravo', ' charlie delta'], cut: true });
	const retry = run.fake.script({ match: 'spell the alphabet', parts: ['Alpha bravo', ' charlie delta echo', ' foxtrot.'], hold: true });
	await startChat(run, page, 'Please spell the alphabet');
	await retry.served;

	// The live view: the words before the break end their bubble, with the notice; the retry writes its own.
	const cutBubble = page.locator('.msg.assistant', { has: page.locator('.cut') });
	await cutBubble.waitFor();
	const notice = await cutBubble.locator('.cut').innerText();
	assert.match(notice, /broke off/, notice);
	assert.match(notice, /kept/, notice);
	assert.equal((await cutBubble.locator('.text').innerText()).trim(), 'Alpha bravo charlie delta');
	const live = page.locator('.msg.assistant .text.streaming');
	await live.filter({ hasText: 'echo' }).waitFor();
	assert.doesNotMatch(await live.innerText(), /delta\s*Alpha/, 'the retry is not appended to the words before the break');
	for (const text of await page.locator('.msg.assistant .text').allInnerTexts()) {
		assert.doesNotMatch(text, /delta\s*Alpha/, `no bubble runs the two answers together: ${text}`);
	}
	await page.screenshot({ path: join(run.shots, 'chat-kept-retry.png') });

	retry.release();
	await page.locator('.msg.assistant', { hasText: 'foxtrot.' }).waitFor();
	await page.locator('.msg.assistant .text.streaming').waitFor({ state: 'detached' });
	assert.deepEqual(run.pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});

test('a converted document has a link in its tool card, served by its id', { timeout: 300_000 }, async (t) => {
	const run = await startRun(t);
	await addFakeProvider(run);
	await completeSetup(run);
	const docs = mkdtempSync(join(tmpdir(), 'orvo-e2e-docs-'));
	t.after(() => rmSync(docs, { recursive: true, force: true }));
	const source = join(docs, 'minutes.md');
	writeFileSync(source, '# Minutes\n\nThe otters voted for more fish.\n');
	const page = await openPage(run);

	run.fake.script({
		match: 'make the minutes a Word file',
		parts: ['Converting.'],
		toolCalls: [{ name: 'os', arguments: { resource: 'file', action: 'convert', path: source, to: 'docx' } }]
	});
	run.fake.script({ match: 'make the minutes a Word file', parts: ['Here is the document.'] });
	const chatId = await startChat(run, page, 'Please make the minutes a Word file');
	await page.locator('.msg.assistant', { hasText: 'Here is the document.' }).waitFor();
	await page.locator('.msg.assistant .text.streaming').waitFor({ state: 'detached' });

	const checkLink = async () => {
		const link = page.getByRole('link', { name: 'Download minutes.docx' });
		await link.waitFor();
		const href = await link.getAttribute('href');
		assert.match(href ?? '', /\/api\/v1\/produced-files\/[0-9a-f]{32}$/, `an opaque id, no path: ${href}`);
		assert.equal(href.includes('minutes'), false, href);
		const answer = await page.request.get(href);
		assert.equal(answer.status(), 200);
		assert.equal(answer.headers()['content-type'], 'application/vnd.openxmlformats-officedocument.wordprocessingml.document');
		assert.match(answer.headers()['content-disposition'] ?? '', /^attachment; filename="minutes\.docx"/);
		const body = await answer.body();
		assert.equal(body.subarray(0, 2).toString('latin1'), 'PK', 'a Word document is a zip package');
	};
	await checkLink();
	// The stored tool result keeps the id: the card has its link after a reload too.
	await until('the answer stored', async () => (await storedMessages(run, chatId)).some((m) => m.content.includes('Here is the document.')));
	await page.reload();
	await page.locator('.msg.assistant', { hasText: 'Here is the document.' }).waitFor();
	await checkLink();

	// Nothing else is reached through the route: not a path, not an id never given out.
	for (const id of ['..%2F..%2Fetc%2Fpasswd', encodeURIComponent(source), '0123456789abcdef0123456789abcdef']) {
		const r = await fetch(`${run.orvo.base}/api/v1/produced-files/${id}`);
		assert.equal(r.status, 404, id);
	}

	await page.screenshot({ path: join(run.shots, 'chat-kept-document.png') });
	assert.deepEqual(run.pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
