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
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { FAKE_MODEL, startFakeProvider } from './fake-provider.mjs';
import { buildDir, startOrvo } from './orvo-process.mjs';

const CHROMIUM = process.env.ORVO_CHROMIUM || '/usr/bin/chromium';
const WAIT_MS = 60_000;

// Routes of subsystems the program does not have yet answer 501 "not implemented".
// For the two the chat pages cannot do without, the test answers in their place,
// only while the program answers 501, and says so; everything else is the program's.
function standIns(page, orvo, used) {
	const passOr = (name, make) => async (route) => {
		const real = await route.fetch();
		if (real.status() !== 501) return route.fulfill({ response: real });
		used.add(name);
		const body = await make(route.request());
		return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
	};
	return Promise.all([
		// The readiness gate: setup counts as done.
		page.route(
			(url) => url.pathname === '/api/v1/setup/status',
			passOr('GET /api/v1/setup/status', async () => ({ setupComplete: true }))
		),
		// A new chat of an agent: made with the program's own chat API.
		page.route(
			(url) => /^\/api\/v1\/agents\/[^/]+\/chats$/.test(url.pathname),
			async (route) => {
				if (route.request().method() !== 'POST') return route.fallback();
				return passOr(`POST ${new URL(route.request().url()).pathname}`, async () => {
					const r = await fetch(orvo.base + '/api/v1/chats', {
						method: 'POST',
						headers: { 'content-type': 'application/json' },
						body: JSON.stringify({ title: 'New Chat' })
					});
					const chat = await r.json();
					if (!r.ok || !chat.id) throw new Error(`POST /api/v1/chats answered ${r.status}: ${JSON.stringify(chat)}`);
					return chat;
				})(route);
			}
		)
	]);
}

async function configureProvider(orvo, fake, apiKey) {
	const r = await fetch(orvo.base + '/api/v1/providers', {
		method: 'POST',
		headers: { 'content-type': 'application/json' },
		body: JSON.stringify({ name: 'Local fake', provider: 'deepseek', apiKey, baseUrl: fake.baseUrl, model: FAKE_MODEL })
	});
	const text = await r.text();
	assert.equal(r.status, 200, `POST /api/v1/providers answered ${r.status}: ${text}`);
	assert.ok(!text.includes(apiKey), 'the provider answer must not show the key');
}

/** First-run setup counts as done, so that "/" leads to the chats. */
async function completeSetup(orvo) {
	const r = await fetch(orvo.base + '/api/v1/setup/complete', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
	// A program without the setup routes answers 501; the stand-in covers the readiness gate then.
	assert.ok(r.status === 200 || r.status === 501, `POST /api/v1/setup/complete answered ${r.status}: ${await r.text()}`);
}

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
	const apiKey = 'sk-e2e-' + randomBytes(12).toString('hex');
	const cleanups = [];
	t.after(async () => {
		for (const c of cleanups.reverse()) await c();
	});
	const fake = await startFakeProvider({ apiKey });
	cleanups.push(() => fake.close());
	const orvo = await startOrvo();
	const consoleLines = [];
	let failed = true;
	cleanups.push(async () => {
		if (failed) {
			console.error('--- page console and socket ---\n' + consoleLines.join('\n'));
			console.error('--- program output ---\n' + orvo.output().slice(-20_000));
		}
		await orvo.stop();
	});
	await configureProvider(orvo, fake, apiKey);
	await completeSetup(orvo);
	const shots = join(buildDir(), 'e2e');
	mkdirSync(shots, { recursive: true });

	const browser = await chromium.launch({
		executablePath: CHROMIUM,
		headless: true,
		args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--disable-dev-shm-usage']
	});
	cleanups.push(() => browser.close());
	const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: 'light' });
	const page = await context.newPage();
	page.setDefaultTimeout(WAIT_MS);
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(e.message));
	page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
	page.on('websocket', (ws) => {
		ws.on('framesent', (f) => consoleLines.push(`socket out: ${String(f.payload).slice(0, 300)}`));
		ws.on('framereceived', (f) => consoleLines.push(`socket in: ${String(f.payload).slice(0, 300)}`));
	});
	const used = new Set();
	await standIns(page, orvo, used);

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
	const seen = conversation(editRequests[0]).filter(([role]) => role === 'user' || role === 'assistant');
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
	const before = fake.requests.length;
	await composer.click();
	await page.keyboard.type('/help');
	await page.keyboard.press('Escape'); // closes the command list
	await page.keyboard.press('Enter');
	await page.locator('.msg.assistant', { hasText: 'Available commands' }).waitFor();
	await page.screenshot({ path: join(shots, 'chat-help.png') });
	assert.equal(fake.requests.length, before, 'the model is not asked for /help');
	assert.deepEqual(await storedExchange(orvo, chatId), [
		['user', edited],
		['assistant', retryAnswer]
	]);

	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	if (used.size) console.log(`note: answered in the program's place (it answers 501): ${[...used].join(', ')}`);
	failed = false;
});
