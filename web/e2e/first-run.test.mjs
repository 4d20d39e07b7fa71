// The whole first run in a real browser against the real program, from an
// empty data directory, with nothing answered in the program's place:
// onboarding, a model provider added and tested in settings (a local
// OpenAI-compatible fake), two chats whose answers stream in, the first one
// found, renamed and deleted in the sidebar, the dark theme kept over a reload,
// and a notification read and deleted in the inbox. Any 501 answer or error
// in the page fails the run. Screenshots go to <build folder>/e2e/ for review.
//
//   npm run e2e          (needs the program built: ./dev.sh build)
//
// Environment: ORVO_BUILD_DIR or ORVO_BINARY pick the program; ORVO_CHROMIUM the
// browser (default /usr/bin/chromium).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { openPage, startRun } from './browser-run.mjs';
import { FAKE_MODEL } from './fake-provider.mjs';

const apiPath = (r) => new URL(r.url()).pathname;
const isApi = (r, method, path) => r.request().method() === method && (typeof path === 'string' ? apiPath(r) === path : path.test(apiPath(r)));

/** A notification for the local user (the first users row, as the server picks it), written into the database. */
function seedNotification(home, id, title) {
	const db = join(home, 'data', 'orvo.db');
	const sql =
		`INSERT INTO notifications (id, user_id, type, title, body, created_at) ` +
		`SELECT '${id}', id, 'system', '${title}', 'A notice for the browser test', unixepoch() FROM users ORDER BY (role = 'admin' AND password_hash = '') DESC, created_at, rowid LIMIT 1; ` +
		`SELECT changes();`;
	const out = execFileSync('sqlite3', ['-cmd', '.timeout 5000', db, sql], { encoding: 'utf8' }).trim();
	assert.equal(out, '1', `the notification is stored for the local user (sqlite3 said ${JSON.stringify(out)})`);
}

/** Sends one message from the new-chat page and waits for its streamed answer; the chat's path. */
async function chatOnce(page, fake, marker, shots, name) {
	const prompt = `Please greet the browser test ${marker}`;
	const first = `Hello, browser ${marker}!`;
	const second = ' This answer arrived';
	const third = ' in pieces and was stored.';
	const whole = first + second + third;
	const answer = fake.script({ match: marker, parts: [first, second, third], hold: true });

	const composer = page.getByRole('textbox', { name: /message/i }).first();
	await composer.waitFor({ state: 'visible' });
	await composer.click();
	await page.keyboard.type(prompt);
	await page.keyboard.press('Enter');

	// The new chat's page takes over and sends the message over the socket.
	await page.waitForURL((u) => /^\/assistant\/threads\/[^/]+$/.test(u.pathname) && !u.searchParams.has('active'));
	const chatPath = new URL(page.url()).pathname;
	await page.locator('.msg.user .bubble', { hasText: prompt }).waitFor();

	// Part of the answer is out: the page shows it while the answer is still streaming.
	await answer.served;
	await page.locator('.msg.assistant .text.streaming', { hasText: first }).waitFor();
	assert.equal(await page.locator('.msg.assistant', { hasText: third.trim() }).count(), 0);
	answer.release();
	await answer.done;
	await page.locator('.msg.assistant .text', { hasText: whole }).waitFor();
	await page.locator('.msg.assistant .text.streaming').waitFor({ state: 'detached' });
	await page.locator('.typing').waitFor({ state: 'detached' });
	await page.screenshot({ path: join(shots, `${name}.png`) });

	const asked = fake.requests.filter((r) => !r.side && r.lastUser.includes(prompt));
	assert.equal(asked.length, 1, 'the message reaches the model once');
	assert.equal(asked[0].path, '/v1/chat/completions');
	assert.equal(asked[0].body.model, FAKE_MODEL);
	assert.equal(asked[0].body.stream, true);
	return { chatPath, prompt, whole };
}

test('the first run: onboarding, a provider, two chats, the sidebar, the theme and the inbox', { timeout: 300_000 }, async (t) => {
	const run = await startRun(t);
	const { apiKey, fake, orvo, shots, pageErrors } = run;
	const page = await openPage(run);
	const notBuilt = new Set();
	const apiCalls = [];
	page.on('response', (r) => {
		if (!apiPath(r).startsWith('/api/')) return;
		apiCalls.push(`${r.request().method()} ${apiPath(r)} ${r.status()}`);
		if (r.status() === 501 && !expectedNotBuilt(r)) notBuilt.add(`${r.request().method()} ${apiPath(r)}`);
	});
	// The agent layout loads an agent's workflow bindings beside its chats and
	// ignores a failure; the bindings come with the workflow engine, and until
	// then that one route answers 501. Any other 501 fails the run.
	const expectedNotBuilt = (r) => r.request().method() === 'GET' && /^\/api\/v1\/agents\/[^/]+\/workflows$/.test(apiPath(r));
	const noneNotBuilt = (where) => assert.deepEqual([...notBuilt], [], `routes that answered 501 (${where})`);

	// --- onboarding, from an empty data directory ---------------------------------
	await page.goto(orvo.base + '/');
	await page.waitForURL((u) => u.pathname === '/onboarding');
	await page.getByRole('checkbox', { name: /accept the terms/i }).check();
	const accepted = page.waitForResponse((r) => isApi(r, 'POST', '/api/v1/user/me/accept-terms'));
	await page.getByRole('button', { name: 'Continue' }).click();
	assert.equal((await accepted).status(), 200);
	await page.getByRole('button', { name: 'Skip for now' }).waitFor();
	await page.screenshot({ path: join(shots, 'onboarding-connect.png') });
	await page.getByRole('button', { name: 'Use my own model provider' }).click();
	// Permissions: the server's capabilities, chat on by default.
	await page.getByRole('checkbox', { name: /^Chat/ }).waitFor();
	assert.equal(await page.getByRole('checkbox', { name: /^Chat/ }).isChecked(), true);
	const savedPermissions = page.waitForResponse((r) => isApi(r, 'PUT', '/api/v1/user/me/permissions'));
	const savedSettings = page.waitForResponse((r) => isApi(r, 'PUT', '/api/v1/agent/settings'));
	await page.getByRole('button', { name: 'Continue' }).click();
	assert.equal((await savedPermissions).status(), 200);
	assert.equal((await savedSettings).status(), 200);
	const completed = page.waitForResponse((r) => isApi(r, 'POST', '/api/v1/setup/complete'));
	await page.getByRole('button', { name: 'Done' }).click();
	assert.equal((await completed).status(), 200);
	await page.waitForURL((u) => u.pathname === '/settings/providers');
	noneNotBuilt('onboarding');

	// --- a provider added and tested --------------------------------------------------
	await page.getByRole('link', { name: 'Back to Orvo' }).waitFor();
	await page.getByRole('link', { name: 'Providers' }).waitFor();
	await page.getByLabel('Type', { exact: true }).selectOption('deepseek');
	await page.getByLabel('Name', { exact: true }).fill('Local fake');
	await page.getByLabel('API key', { exact: true }).fill(apiKey);
	await page.getByLabel('Base URL', { exact: true }).fill(fake.baseUrl);
	await page.getByLabel('Model', { exact: true }).fill(FAKE_MODEL);
	const created = page.waitForResponse((r) => isApi(r, 'POST', '/api/v1/providers'));
	await page.getByRole('button', { name: 'Add provider' }).click();
	const createdAnswer = await created;
	assert.equal(createdAnswer.status(), 200);
	assert.ok(!(await createdAnswer.text()).includes(apiKey), 'the provider answer must not show the key');
	const card = page.locator('.provider', { hasText: 'Local fake' });
	await card.waitFor();
	const tested = page.waitForResponse((r) => isApi(r, 'POST', /^\/api\/v1\/providers\/[^/]+\/test$/));
	await card.getByRole('button', { name: 'Test' }).click();
	const testAnswer = await (await tested).json();
	assert.equal(testAnswer.success, true, `the provider test: ${JSON.stringify(testAnswer)}`);
	await card.locator('.ok[role=status]').waitFor();
	assert.ok(
		fake.requests.some((r) => r.authorization === `Bearer ${apiKey}`),
		'the test reached the model service with the key'
	);
	await page.screenshot({ path: join(shots, 'providers.png') });
	noneNotBuilt('providers');

	// --- back in the frame: the tour, then two chats -------------------------------------
	await page.getByRole('link', { name: 'Back to Orvo' }).click();
	await page.waitForURL((u) => u.pathname === '/assistant/threads');
	const tour = page.getByRole('dialog', { name: 'Welcome tour' });
	const accountType = page.waitForResponse((r) => isApi(r, 'PUT', '/api/v1/user/me/profile'));
	await tour.getByRole('button', { name: 'Personal' }).click();
	assert.equal((await accountType).status(), 200);
	await tour.getByRole('button', { name: 'Skip' }).click();
	await tour.getByRole('button', { name: 'Maybe later' }).click();
	await tour.waitFor({ state: 'detached' });

	const one = await chatOnce(page, fake, randomBytes(4).toString('hex'), shots, 'chat-first');
	// After a reload the chat's history comes from the program.
	const chatId = decodeURIComponent(one.chatPath.split('/').pop());
	const historyAnswer = page.waitForResponse((r) => isApi(r, 'GET', `/api/v1/chats/${chatId}/messages`));
	await page.reload();
	const history = await historyAnswer;
	assert.equal(history.status(), 200);
	const stored = (await history.json()).messages.map((m) => [m.role, m.content]);
	assert.deepEqual(
		stored.filter(([role]) => role === 'user' || role === 'assistant'),
		[
			['user', one.prompt],
			['assistant', one.whole]
		]
	);
	await page.locator('.msg.assistant .text', { hasText: one.whole }).waitFor();
	assert.equal(await page.locator('.msg.user').count(), 1, 'one user message after the reload');
	assert.equal(await page.locator('.msg.assistant').count(), 1, 'one answer after the reload');
	assert.equal(fake.requests.filter((r) => !r.side && r.lastUser.includes(one.prompt)).length, 1, 'the reload does not send the message again');

	await page.getByRole('link', { name: 'New chat', exact: true }).click();
	await page.waitForURL((u) => u.pathname === '/assistant/threads');
	const two = await chatOnce(page, fake, randomBytes(4).toString('hex'), shots, 'chat-second');
	assert.notEqual(two.chatPath, one.chatPath);
	noneNotBuilt('chats');

	// --- the first chat found, renamed and deleted in the sidebar -------------------------
	const chats = page.getByRole('list', { name: 'Chats' });
	const rowOf = (path) => chats.locator(`li[data-chat="${decodeURIComponent(path.split('/').pop())}"]`);
	await rowOf(two.chatPath).waitFor();
	const firstRow = rowOf(one.chatPath);
	await firstRow.waitFor();
	assert.equal(await chats.getByRole('listitem').count(), 2, 'both chats are listed');
	await firstRow.hover();
	await firstRow.getByRole('button', { name: 'Rename' }).click();
	const title = `Renamed ${randomBytes(3).toString('hex')}`;
	await firstRow.getByRole('textbox', { name: 'Chat title' }).fill(title);
	const renamed = page.waitForResponse((r) => isApi(r, 'PUT', `/api/v1/chats/${chatId}`));
	await page.keyboard.press('Enter');
	assert.equal((await renamed).status(), 200);
	await page.reload();
	await rowOf(one.chatPath).filter({ hasText: title }).waitFor();
	await page.screenshot({ path: join(shots, 'sidebar-renamed.png') });
	await rowOf(one.chatPath).hover();
	const deleted = page.waitForResponse((r) => isApi(r, 'DELETE', `/api/v1/chats/${chatId}`));
	await rowOf(one.chatPath).getByRole('button', { name: 'Delete' }).click();
	assert.equal((await deleted).status(), 200);
	await rowOf(one.chatPath).waitFor({ state: 'detached' });
	await page.reload();
	await rowOf(two.chatPath).waitFor();
	assert.equal(await rowOf(one.chatPath).count(), 0, 'the deleted chat stays gone after a reload');
	noneNotBuilt('sidebar');

	// --- the dark theme kept over a reload -------------------------------------------------
	await page.goto(orvo.base + '/settings/profile');
	await page.getByRole('button', { name: 'Dark' }).click();
	assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
	await page.reload();
	await page.getByRole('button', { name: 'Dark', pressed: true }).waitFor();
	assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
	await page.screenshot({ path: join(shots, 'profile-dark.png') });
	noneNotBuilt('profile');

	// --- a seeded notification read and deleted in the inbox -----------------------------------
	const noticeId = `e2e-${randomBytes(4).toString('hex')}`;
	seedNotification(orvo.home, noticeId, 'Seeded notice');
	await page.goto(orvo.base + '/inbox');
	const notice = page.getByRole('listitem', { name: 'Seeded notice' });
	await notice.waitFor();
	await page.getByLabel('1 unread').waitFor();
	const read = page.waitForResponse((r) => isApi(r, 'PUT', `/api/v1/notifications/${noticeId}/read`));
	await notice.getByRole('button', { name: 'Mark as read' }).click();
	assert.equal((await read).status(), 200);
	await page.getByLabel('1 unread').waitFor({ state: 'detached' });
	await page.reload();
	await notice.waitFor();
	assert.equal(await notice.getByRole('button', { name: 'Mark as read' }).count(), 0, 'read stays read after a reload');
	await page.screenshot({ path: join(shots, 'inbox.png') });
	const removed = page.waitForResponse((r) => isApi(r, 'DELETE', `/api/v1/notifications/${noticeId}`));
	await notice.getByRole('button', { name: 'Delete' }).click();
	assert.equal((await removed).status(), 200);
	await notice.waitFor({ state: 'detached' });
	await page.reload();
	await page.getByRole('heading', { name: 'Inbox' }).waitFor();
	await page.getByRole('list', { name: 'Notifications' }).waitFor();
	assert.equal(await notice.count(), 0, 'the deleted notification stays gone after a reload');
	noneNotBuilt('inbox');

	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
