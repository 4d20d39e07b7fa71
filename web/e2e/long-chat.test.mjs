// A long chat in a real browser against the real program: a chat of 2,000
// stored messages opens on its last message, renders only a window of them,
// and shows older ones (down to the first) as the user scrolls up, the
// window staying bounded; scrolling back down brings the last message again.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, completeSetup, openPage, startRun, until } from './browser-run.mjs';
import { sql } from './program-calls.mjs';

const COUNT = 2000;
const text = (i) => `Message number ${i} of the long chat.`;

test('a long chat shows its last message, and older ones on scrolling up', { timeout: 240_000 }, async (t) => {
	const run = await startRun(t);
	const { orvo, pageErrors } = run;
	await completeSetup(run);
	const made = await api(run, 'POST', '/agents/assistant/chats', {});
	const chatId = made.chat.id;
	const rows = [];
	for (let i = 1; i <= COUNT; i++) {
		const role = i % 2 ? 'user' : 'assistant';
		const body = role === 'user' ? text(i) : `${text(i)}\n\n- a point\n- another\n\n\`\`\`js\nconsole.log(${i});\n\`\`\``;
		rows.push(`('long-${String(i).padStart(5, '0')}', '${chatId}', '${role}', '${body}', ${1_700_000_000 + i})`);
	}
	// In parts: one argument of the shell is at most 128 kB.
	for (let i = 0; i < rows.length; i += 200) sql(orvo.home, `INSERT INTO chat_messages(id, chat_id, role, content, created_at) VALUES ${rows.slice(i, i + 200).join(',')}`);

	const page = await openPage(run);
	await page.goto(`${orvo.base}/assistant/threads/${encodeURIComponent(chatId)}`);
	const last = page.locator('.msg', { hasText: text(COUNT) });
	await last.waitFor();
	await until('the last message is in view', () => last.isVisible());
	const inView = await last.evaluate((el) => {
		const box = el.getBoundingClientRect();
		const scroller = el.closest('.scroller').getBoundingClientRect();
		return box.bottom <= scroller.bottom + 1 && box.top >= scroller.top - 1;
	});
	assert.ok(inView, 'the last message is scrolled into view');

	const scroller = page.locator('.scroller');
	const rendered = () => page.locator('.msg').count();
	// Scrolling up, step by step: older messages come, the first at last, and
	// the rendered ones stay a bounded window.
	let most = 0;
	const first = page.locator('.msg', { hasText: text(1) });
	await until(
		'the first message after scrolling up',
		async () => {
			await scroller.evaluate((el) => el.scrollBy(0, -2000));
			most = Math.max(most, await rendered());
			return (await first.count()) > 0;
		},
		120_000
	);
	assert.ok(most < 400, `at most a window of messages is rendered (saw ${most} of ${COUNT})`);
	const older = page.locator('.msg', { hasText: text(1500) });
	assert.equal(await older.count(), 0, 'the messages scrolled far past are no longer rendered');

	// Back down: the last message again.
	await until(
		'the last message after scrolling down',
		async () => {
			await scroller.evaluate((el) => el.scrollBy(0, 4000));
			return (await last.count()) > 0 && (await last.isVisible());
		},
		120_000
	);
	assert.deepEqual(pageErrors, []);
	run.passed();
});
