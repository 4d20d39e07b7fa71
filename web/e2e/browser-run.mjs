// What every browser test starts with: the local fake model service, the real
// program on an empty data directory, and one headless Chromium page whose
// console and socket frames are kept for the failure report. Everything is
// stopped when the test ends; the report is printed unless the test marked
// the run passed.
//
//   const run = await startRun(t);
//   const page = await openPage(run);
//   ...
//   run.passed();

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { FAKE_MODEL, startFakeProvider } from './fake-provider.mjs';
import { buildDir, startOrvo } from './orvo-process.mjs';

const CHROMIUM = process.env.ORVO_CHROMIUM || '/usr/bin/chromium';
export const WAIT_MS = 60_000;

/**
 * The fake model service (with a fresh API key) and the program, stopped when the test `t` ends; `opts.env` goes to the program
 * (or, a function, is made from the fake service), `opts.binary` names another copy of it, `opts.prepare(home)` writes into its
 * data directory first; `opts.keyless` makes the fake answer without a key, as a service on this computer does.
 */
export async function startRun(t, opts = {}) {
	const apiKey = 'sk-e2e-' + randomBytes(12).toString('hex');
	const cleanups = [];
	t.after(async () => {
		for (const c of cleanups.reverse()) await c();
	});
	const fake = await startFakeProvider({ apiKey, keyless: opts.keyless });
	cleanups.push(() => fake.close());
	const env = typeof opts.env === 'function' ? opts.env(fake) : opts.env;
	const orvo = await startOrvo({ env, binary: opts.binary, prepare: opts.prepare });
	const consoleLines = [];
	let failed = true;
	cleanups.push(async () => {
		if (failed) {
			console.error('--- page console and socket ---\n' + consoleLines.slice(-400).join('\n'));
			console.error('--- program output ---\n' + orvo.output().slice(-20_000));
		}
		await orvo.stop();
	});
	const shots = join(buildDir(), 'e2e');
	mkdirSync(shots, { recursive: true });
	return {
		apiKey,
		fake,
		orvo,
		shots,
		consoleLines,
		cleanups,
		pageErrors: [],
		passed: () => {
			failed = false;
		}
	};
}

/** A headless page (1280×800 unless told) in the light colour scheme; its uncaught errors go to `run.pageErrors`; `args` are more Chromium switches. */
export async function openPage(run, viewport = { width: 1280, height: 800 }, args = []) {
	const browser = await chromium.launch({
		executablePath: CHROMIUM,
		headless: true,
		args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--disable-dev-shm-usage', ...args]
	});
	run.cleanups.push(() => browser.close());
	const context = await browser.newContext({ viewport, colorScheme: 'light' });
	const page = await context.newPage();
	page.setDefaultTimeout(WAIT_MS);
	page.on('pageerror', (e) => run.pageErrors.push(e.message));
	page.on('console', (m) => run.consoleLines.push(`${m.type()}: ${m.text()}`));
	page.on('websocket', (ws) => {
		ws.on('framesent', (f) => run.consoleLines.push(`socket out: ${String(f.payload).slice(0, 300)}`));
		ws.on('framereceived', (f) => run.consoleLines.push(`socket in: ${String(f.payload).slice(0, 300)}`));
	});
	return page;
}

/** The fake model service added as the program's provider, through its API; the answer never shows the key. */
export async function addFakeProvider(run) {
	const r = await fetch(run.orvo.base + '/api/v1/providers', {
		method: 'POST',
		headers: { 'content-type': 'application/json' },
		body: JSON.stringify({ name: 'Local fake', provider: 'deepseek', apiKey: run.apiKey, baseUrl: run.fake.baseUrl, model: FAKE_MODEL })
	});
	const text = await r.text();
	assert.equal(r.status, 200, `POST /api/v1/providers answered ${r.status}: ${text}`);
	assert.ok(!text.includes(run.apiKey), 'the provider answer must not show the key');
}

/** First-run setup marked done through the program, for tests whose subject is not the onboarding. */
export async function completeSetup(run) {
	const r = await fetch(run.orvo.base + '/api/v1/setup/complete', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
	assert.equal(r.status, 200, `POST /api/v1/setup/complete answered ${r.status}: ${await r.text()}`);
}

/**
 * Types `text` into the page's composer and sends it, as a user does; once the
 * page moved to the chat, its path. `answered` (a scripted answer of the fake
 * model service) is awaited first when given, and then the end of the stream.
 */
export async function sendInComposer(page, text, answered) {
	await page
		.getByRole('textbox', { name: /message/i })
		.first()
		.click();
	await page.keyboard.type(text);
	await page.keyboard.press('Enter');
	await page.waitForURL((u) => /^\/assistant\/threads\/[^/]+$/.test(u.pathname) && !u.searchParams.has('active'));
	if (answered) {
		await answered.done;
		await page.locator('.msg.assistant .text.streaming').waitFor({ state: 'detached' });
	}
	return new URL(page.url()).pathname;
}

/** A JSON call to the program's API (`path` under /api/v1) that must succeed; its answer parsed. */
export async function api(run, method, path, body) {
	const r = await fetch(run.orvo.base + '/api/v1' + path, {
		method,
		headers: { 'content-type': 'application/json' },
		body: body === undefined ? undefined : JSON.stringify(body)
	});
	const text = await r.text();
	assert.ok(r.status >= 200 && r.status < 300, `${method} ${path} answered ${r.status}: ${text}`);
	return text ? JSON.parse(text) : {};
}

/** The addresses the page gets a 501 ("not built") from, collected from now on. */
export function notBuiltCalls(page) {
	const urls = [];
	page.on('response', (r) => {
		if (r.status() === 501) urls.push(r.url());
	});
	return urls;
}

/** Polls `check` until it gives a true value (returned), failing after `ms`. */
export async function until(what, check, ms = WAIT_MS) {
	const deadline = Date.now() + ms;
	for (;;) {
		const value = await check();
		if (value) return value;
		if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
		await new Promise((r) => setTimeout(r, 100));
	}
}

/** The path of a page response, and whether it answers `method` at `path` (a text or a pattern). */
export const apiPath = (r) => new URL(r.url()).pathname;
export const isApi = (r, method, path) => r.request().method() === method && (typeof path === 'string' ? apiPath(r) === path : path.test(apiPath(r)));

/** A counter of the user's actions: `act(what, fn)` notes `what` and does `fn`; `actions` lists them in order. */
export function countedActions() {
	const actions = [];
	const act = async (what, fn) => {
		actions.push(what);
		await fn();
	};
	return { actions, act };
}
