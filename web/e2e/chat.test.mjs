// The interface in a real browser against the real program: a message typed into
// the new-chat page is answered by a local OpenAI-compatible model service, the
// answer streams into the page, and after a reload the chat shows the stored
// history. Screenshots go to <build folder>/e2e/ for review.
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

test('a message streams its answer and the chat keeps it across a reload', { timeout: 240_000 }, async (t) => {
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
	const prompt = `Please greet the browser test ${marker}`;
	const first = `Hello, browser ${marker}!`;
	const second = ' This answer arrived';
	const third = ' in pieces and was stored.';
	const whole = first + second + third;
	const answer = fake.script({ match: marker, parts: [first, second, third], hold: true });

	// "/" leads to the main agent's new-chat page once the backend is ready.
	await page.goto(orvo.base + '/');
	await page.waitForURL((u) => u.pathname === '/assistant/threads');
	const composer = page.getByRole('textbox').first();
	await composer.waitFor({ state: 'visible' });
	await composer.click();
	await page.keyboard.type(prompt);
	await page.keyboard.press('Enter');

	// The new chat's page takes over and sends the message over the socket.
	await page.waitForURL((u) => /^\/assistant\/threads\/[^/]+$/.test(u.pathname) && !u.searchParams.has('active'));
	const chatPath = new URL(page.url()).pathname;
	const userBubble = page.locator('.msg.user .bubble', { hasText: prompt });
	await userBubble.waitFor();

	// Part of the answer is out: the page shows it while the answer is still streaming.
	await answer.served;
	await page.locator('.msg.assistant .text.streaming', { hasText: first }).waitFor();
	assert.equal(await page.locator('.msg.assistant', { hasText: third.trim() }).count(), 0);
	answer.release();
	await answer.done;

	await page.locator('.msg.assistant .text', { hasText: whole }).waitFor();
	await page.locator('.msg.assistant .text.streaming').waitFor({ state: 'detached' });
	await page.locator('.typing').waitFor({ state: 'detached' });
	await page.screenshot({ path: join(shots, 'chat.png') });

	// What the model service was asked.
	const asked = fake.requests.filter((r) => r.lastUser.includes(prompt));
	assert.equal(asked.length, 1, 'the message reaches the model once');
	assert.ok(asked[0].scripted);
	assert.equal(asked[0].path, '/v1/chat/completions');
	assert.equal(asked[0].authorization, `Bearer ${apiKey}`);
	assert.equal(asked[0].body.model, FAKE_MODEL);
	assert.equal(asked[0].body.stream, true);

	// After a reload the chat's history comes from the program.
	const chatId = decodeURIComponent(chatPath.split('/').pop());
	const historyAnswer = page.waitForResponse(
		(r) => r.request().method() === 'GET' && new URL(r.url()).pathname === `/api/v1/chats/${chatId}/messages`
	);
	await page.reload();
	const history = await historyAnswer;
	assert.equal(history.status(), 200);
	const stored = (await history.json()).messages.map((m) => [m.role, m.content]);
	assert.deepEqual(stored.filter(([role]) => role === 'user' || role === 'assistant'), [['user', prompt], ['assistant', whole]]);
	await page.waitForURL((u) => u.pathname === chatPath);
	await page.locator('.msg.user .bubble', { hasText: prompt }).waitFor();
	await page.locator('.msg.assistant .text', { hasText: whole }).waitFor();
	assert.equal(await page.locator('.msg.user').count(), 1, 'one user message after the reload');
	assert.equal(await page.locator('.msg.assistant').count(), 1, 'one answer after the reload');
	assert.equal(await page.locator('.msg.assistant .text.streaming').count(), 0);
	await page.screenshot({ path: join(shots, 'chat-history.png') });

	// The reload sent nothing again.
	assert.equal(fake.requests.filter((r) => r.lastUser.includes(prompt)).length, 1, 'the reload does not send the message again');
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	if (used.size) console.log(`note: answered in the program's place (it answers 501): ${[...used].join(', ')}`);
	failed = false;
});
