// The whole first run in a real browser against the real program, from an
// empty data directory, with nothing answered in the program's place:
// onboarding, a model provider added (a local OpenAI-compatible fake without
// CORS headers, whose served model the program reads into the model field)
// and the first answer streamed, every user action counted from the empty
// data folder, the welcome tour dismissed by typing,
// the provider tested and edited in settings, two chats whose answers stream
// in, the first one found by the chat search, renamed and deleted in the
// sidebar, the dark theme kept over a reload, and a notification read and
// deleted in the inbox. Any 501 answer or error in the page fails the run.
// Screenshots go to <build folder>/e2e/ for review.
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
import { apiPath, countedActions, isApi, openPage, startRun } from './browser-run.mjs';
import { FAKE_MODEL } from './fake-provider.mjs';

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

/** A memory fact, written into the database as the memory tool stores one. */
function seedMemory(home, key, value) {
	const db = join(home, 'data', 'orvo.db');
	const sql = `INSERT INTO memories (key, value) VALUES ('${key}', '${value}'); SELECT changes();`;
	const out = execFileSync('sqlite3', ['-cmd', '.timeout 5000', db, sql], { encoding: 'utf8' }).trim();
	assert.equal(out, '1', `the memory fact is stored (sqlite3 said ${JSON.stringify(out)})`);
}

/**
 * Sends one message from the new-chat page and waits for its streamed answer; the chat's path.
 * `act` counts the user's actions; without `click` the composer is expected to hold the focus already.
 */
async function chatOnce(page, fake, marker, shots, name, { act = async (_what, fn) => fn(), click = true } = {}) {
	const prompt = `Please greet the browser test ${marker}`;
	const first = `Hello, browser ${marker}!`;
	const second = ' This answer arrived';
	const third = ' in pieces and was stored.';
	const whole = first + second + third;
	const answer = fake.script({ match: marker, parts: [first, second, third], hold: true });

	const composer = page.getByRole('textbox', { name: /message/i }).first();
	await composer.waitFor({ state: 'visible' });
	if (click) await act('click the composer', () => composer.click());
	else assert.equal(await composer.evaluate((el) => el === document.activeElement), true, 'the composer holds the focus');
	await act('type the message', () => page.keyboard.type(prompt));
	await act('press Enter', () => page.keyboard.press('Enter'));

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
	return { chatPath, prompt, whole, marker };
}

test('the first run: onboarding, a provider and the first answer in seven actions from an empty folder, settings, two chats, search, the sidebar, the theme, permissions, memory and the inbox', { timeout: 300_000 }, async (t) => {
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
	// then that route answers 501. So do the cloud account's two reads, which
	// the settings' first page (Account) makes and shows as not available
	// until the cloud account link is built. Any other 501 fails the run.
	const NOT_BUILT_YET = [/^\/api\/v1\/agents\/[^/]+\/workflows$/, /^\/api\/v1\/orvoai\/(account|status)$/];
	const expectedNotBuilt = (r) => r.request().method() === 'GET' && NOT_BUILT_YET.some((re) => re.test(apiPath(r)));
	const noneNotBuilt = (where) => assert.deepEqual([...notBuilt], [], `routes that answered 501 (${where})`);

	// --- from an empty data directory to the first answer, every action counted -----------
	// The model service sends no CORS headers, as most local ones do: the
	// form's model list is read by the program, never by the page.
	const { actions, act } = countedActions();
	await page.goto(orvo.base + '/');
	await page.waitForURL((u) => u.pathname === '/onboarding');
	// The Welcome step offers the ways on; choosing one accepts the terms it links to.
	await page.getByRole('button', { name: 'Skip for now' }).waitFor();
	await page.getByRole('link', { name: 'terms of use' }).waitFor();
	await page.screenshot({ path: join(shots, 'onboarding-connect.png') });
	// The provider choice leads straight to the form; the permissions keep their defaults.
	const accepted = page.waitForResponse((r) => isApi(r, 'POST', '/api/v1/user/me/accept-terms'));
	const savedPermissions = page.waitForResponse((r) => isApi(r, 'PUT', '/api/v1/user/me/permissions'));
	const savedSettings = page.waitForResponse((r) => isApi(r, 'PUT', '/api/v1/agent/settings'));
	const completed = page.waitForResponse((r) => isApi(r, 'POST', '/api/v1/setup/complete'));
	await act('click Use my own model provider', () => page.getByRole('button', { name: 'Use my own model provider' }).click());
	assert.equal((await accepted).status(), 200);
	assert.equal((await savedPermissions).status(), 200);
	assert.deepEqual(JSON.parse((await savedPermissions).request().postData() ?? '{}').permissions?.chat, true, 'chat is on by default');
	assert.equal((await savedSettings).status(), 200);
	assert.equal((await completed).status(), 200);
	await page.waitForURL((u) => u.pathname === '/settings/providers');
	noneNotBuilt('onboarding');

	await page.getByRole('link', { name: 'Back to Orvo' }).waitFor();
	await page.getByRole('link', { name: 'Providers' }).waitFor();
	const modelList = page.waitForResponse((r) => isApi(r, 'POST', '/api/v1/providers/models') && JSON.parse(r.request().postData() ?? '{}').apiKey === apiKey);
	await act('choose the type', () => page.getByLabel('Type', { exact: true }).selectOption('deepseek'));
	await act('fill the API key', () => page.getByLabel('API key', { exact: true }).fill(apiKey));
	await act('fill the base URL', () => page.getByLabel('Base URL', { exact: true }).fill(fake.baseUrl));
	// The service's served model is offered, and taken while the field is empty.
	assert.deepEqual(await (await modelList).json(), { models: [FAKE_MODEL] });
	const modelField = page.getByLabel('Model', { exact: true });
	await page.waitForFunction(() => document.querySelector('#pv-model')?.value !== '');
	assert.equal(await modelField.inputValue(), FAKE_MODEL);
	assert.deepEqual(await page.locator('#pv-served option').evaluateAll((os) => os.map((o) => o.value)), [FAKE_MODEL]);
	const listed = fake.requests.filter((r) => r.path === '/v1/models');
	assert.ok(listed.length >= 1, 'the program asked the service for its models');
	assert.ok(
		listed.every((r) => r.origin === undefined && r.method === 'GET'),
		'only the program reads the model list (no page origin)'
	);
	await page.screenshot({ path: join(shots, 'providers-form.png') });

	const created = page.waitForResponse((r) => isApi(r, 'POST', '/api/v1/providers'));
	await act('click Add provider', () => page.getByRole('button', { name: 'Add provider' }).click());
	const createdAnswer = await created;
	assert.equal(createdAnswer.status(), 200);
	const createdText = await createdAnswer.text();
	assert.ok(!createdText.includes(apiKey), 'the provider answer must not show the key');
	assert.equal(JSON.parse(createdText).name, 'DeepSeek', 'an unnamed provider is named after its type');
	assert.equal(JSON.parse(createdText).model, FAKE_MODEL, 'the profile is saved with the served model');
	// The first provider leads straight to a chat, the composer focused, with one welcome dialog beside it.
	await page.waitForURL((u) => u.pathname === '/assistant/threads');
	const tour = page.getByRole('dialog', { name: 'Welcome tour' });
	await tour.waitFor();
	assert.equal(await page.getByRole('dialog').count(), 1, 'one welcome dialog');
	await page.screenshot({ path: join(shots, 'welcome.png') });
	const one = await chatOnce(page, fake, randomBytes(4).toString('hex'), shots, 'chat-first', { act, click: false });
	assert.equal(await tour.count(), 0, 'typing in the chat dismissed the welcome dialog');
	// Choosing the way on (which accepts the terms), naming the service
	// (type, key, address) and the message itself are the user's own to
	// give; everything else is done for them. 7 actions, down from 9 (a
	// service on this computer takes 3: first-answer-local.test.mjs).
	assert.deepEqual(actions, [
		'click Use my own model provider',
		'choose the type',
		'fill the API key',
		'fill the base URL',
		'click Add provider',
		'type the message',
		'press Enter'
	]);
	console.log(`actions from an empty data folder to the first answer: ${actions.length}`);
	noneNotBuilt('first answer');

	// --- settings one click away: the provider still listed, tested and edited ----------------
	await page.getByRole('link', { name: 'Settings', exact: true }).click();
	await page.waitForURL((u) => u.pathname.startsWith('/settings/'));
	await page.getByRole('link', { name: 'Providers' }).click();
	const card = page.locator('.provider', { hasText: 'DeepSeek' });
	await card.waitFor();
	const tested = page.waitForResponse((r) => isApi(r, 'POST', /^\/api\/v1\/providers\/[^/]+\/test$/));
	await card.getByRole('button', { name: 'Test' }).click();
	const testAnswer = await (await tested).json();
	assert.equal(testAnswer.success, true, `the provider test: ${JSON.stringify(testAnswer)}`);
	await card.locator('.ok[role=status]').waitFor();
	assert.ok(
		fake.requests.some((r) => r.path === '/v1/chat/completions' && r.authorization === `Bearer ${apiKey}`),
		'the program reached the model service with the key'
	);
	await card.getByRole('button', { name: 'Edit' }).click();
	const editForm = card.getByRole('form', { name: 'Edit DeepSeek' });
	assert.equal(await editForm.getByLabel('API key', { exact: true }).inputValue(), '', 'the stored key is never shown');
	await editForm.getByLabel('Name', { exact: true }).fill('Local fake');
	const edited = page.waitForResponse((r) => isApi(r, 'PUT', /^\/api\/v1\/providers\/[^/]+$/));
	await editForm.getByRole('button', { name: 'Save' }).click();
	const editedAnswer = await edited;
	assert.equal(editedAnswer.status(), 200);
	assert.deepEqual(JSON.parse(editedAnswer.request().postData() ?? '{}'), { name: 'Local fake' }, 'only the changed member is sent');
	await page.reload();
	const renamedCard = page.locator('.provider', { hasText: 'Local fake' });
	await renamedCard.waitFor();
	assert.match(await renamedCard.innerText(), new RegExp(FAKE_MODEL));
	await page.screenshot({ path: join(shots, 'providers.png') });
	noneNotBuilt('providers');
	await page.getByRole('link', { name: 'Back to Orvo' }).click();
	await page.waitForURL((u) => u.pathname === '/assistant/threads');
	await page.goto(orvo.base + one.chatPath);
	// This page's own read of the history is over before the reload's is awaited.
	await page.locator('.msg.assistant .text', { hasText: one.whole }).waitFor();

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
	// The model's title comes with Markdown marks; the list shows plain words.
	await rowOf(two.chatPath).locator('.chat-title', { hasText: 'Fake title' }).waitFor();
	assert.equal(await rowOf(two.chatPath).locator('.chat-title').innerText(), 'Fake title');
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

	// The chat search finds the first chat's message across all chats.
	const searched = page.waitForResponse((r) => isApi(r, 'GET', '/api/v1/chats/search'));
	await page.getByRole('searchbox', { name: 'Search chats' }).fill(one.marker);
	const searchAnswer = await searched;
	assert.equal(new URL(searchAnswer.url()).searchParams.has('chat_id'), false);
	const found = page.getByRole('list', { name: 'Search results' }).getByRole('link');
	await found.first().waitFor();
	assert.deepEqual(await found.evaluateAll((as) => [...new Set(as.map((a) => new URL(a.href).pathname))]), [one.chatPath]);
	await page.screenshot({ path: join(shots, 'chat-search.png') });
	await page.getByRole('searchbox', { name: 'Search chats' }).fill('');

	// Deleting asks once; declined, the chat stays.
	await rowOf(one.chatPath).hover();
	page.once('dialog', (d) => d.dismiss());
	await rowOf(one.chatPath).getByRole('button', { name: 'Delete' }).click();
	assert.equal(apiCalls.filter((c) => c.startsWith(`DELETE /api/v1/chats/${chatId} `)).length, 0, 'a declined delete sends nothing');
	await rowOf(one.chatPath).waitFor();
	await rowOf(one.chatPath).hover();
	const deleted = page.waitForResponse((r) => isApi(r, 'DELETE', `/api/v1/chats/${chatId}`));
	let asked = '';
	page.once('dialog', (d) => {
		asked = d.message();
		void d.accept();
	});
	await rowOf(one.chatPath).getByRole('button', { name: 'Delete' }).click();
	assert.equal((await deleted).status(), 200);
	assert.match(asked, new RegExp(`Delete the chat "${title}"`));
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

	// --- the permissions page shows and changes what the server holds -------------------------
	await page.goto(orvo.base + '/settings/permissions');
	const web = page.getByRole('checkbox', { name: /^Web/ });
	await web.waitFor();
	assert.equal(await page.getByRole('checkbox', { name: /^Chat/ }).isChecked(), true, 'as saved in the onboarding');
	const wasOn = await web.isChecked();
	const changed = page.waitForResponse((r) => isApi(r, 'PUT', '/api/v1/user/me/permissions'));
	await web.click();
	assert.equal((await changed).status(), 200);
	await page.reload();
	await web.waitFor();
	assert.equal(await web.isChecked(), !wasOn, 'the change is kept by the server');
	noneNotBuilt('permissions');

	// --- stored memory facts listed, searched and deleted ----------------------------------------
	seedMemory(orvo.home, 'favourite-colour', 'The user likes teal.');
	seedMemory(orvo.home, 'home-town', 'The user lives in Porto.');
	await page.goto(orvo.base + '/assistant/settings/memory');
	const facts = page.getByRole('list', { name: 'Memory facts' });
	await facts.getByRole('listitem', { name: 'favourite-colour' }).waitFor();
	await facts.getByRole('listitem', { name: 'home-town' }).waitFor();
	const memorySearch = page.waitForResponse((r) => isApi(r, 'GET', '/api/v1/memories/search'));
	await page.getByRole('searchbox', { name: 'Search memory' }).fill('Porto');
	assert.equal((await memorySearch).status(), 200);
	await facts.getByRole('listitem', { name: 'favourite-colour' }).waitFor({ state: 'detached' });
	await page.getByRole('searchbox', { name: 'Search memory' }).fill('');
	const fact = facts.getByRole('listitem', { name: 'favourite-colour' });
	await fact.waitFor();
	const forgotten = page.waitForResponse((r) => isApi(r, 'DELETE', /^\/api\/v1\/memories\/\d+$/));
	page.once('dialog', (d) => void d.accept());
	await fact.getByRole('button', { name: 'Delete' }).click();
	assert.equal((await forgotten).status(), 200);
	await page.reload();
	await facts.getByRole('listitem', { name: 'home-town' }).waitFor();
	assert.equal(await facts.getByRole('listitem', { name: 'favourite-colour' }).count(), 0, 'the deleted fact stays gone');
	await page.screenshot({ path: join(shots, 'memory.png') });
	noneNotBuilt('memory');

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
