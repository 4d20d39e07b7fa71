#!/usr/bin/env node
// How fast a long chat opens in the interface: the built program (it builds
// nothing) is started headless on a free loopback port with a data folder
// holding one chat of MESSAGES messages (Markdown, code blocks, tool calls),
// and headless Chromium measures
//   cold:   navigation to the chat's address -> its last message painted
//   in-app: a click on the chat in the list -> its last message painted
// beside a reference in the same round: a plain static page holding the same
// messages as HTML (those the chat view loads when it opens; REFERENCE_ALL=1:
// all of them), served by a tiny server here (cold: navigation to it; in
// app: a click that puts the same HTML into the page). "Painted" is the first
// frame after the last message is in the DOM (a requestAnimationFrame, then a
// message posted from it, which runs after that frame's paint).
//
//   node bench/long_chat.mjs                       # build/orvo, 2,000 messages, 5 rounds
//   ORVO_BINARY=/other/orvo ROUNDS=7 MESSAGES=5000 node bench/long_chat.mjs
//   ORVO_BASELINE=/tmp/orvo-before node bench/long_chat.mjs   # an earlier build too, same rounds
//
// It also prints what the cold navigation downloaded (scripts and bytes).

import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, startProgram, stopProgram } from './program.mjs';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const webRequire = createRequire(join(REPO, 'web', 'package.json'));
const { chromium } = webRequire('playwright-core');
const { Marked } = webRequire('marked');

const BINARY = resolve(REPO, process.env.ORVO_BINARY || 'build/orvo');
// An earlier build measured in the same rounds, on a copy of the same data folder.
const BASELINE = process.env.ORVO_BASELINE ? resolve(REPO, process.env.ORVO_BASELINE) : null;
const ROUNDS = Number(process.env.ROUNDS || 5);
const MESSAGES = Number(process.env.MESSAGES || 2000);
const CHROMIUM = process.env.ORVO_CHROMIUM || '/usr/bin/chromium';
const MARKER = 'the-last-message-of-the-long-chat';

// ---- the chat ----

const CODE = [
	['ts', 'export function debounce<T extends unknown[]>(fn: (...a: T) => void, ms: number) {\n\tlet t: ReturnType<typeof setTimeout> | undefined;\n\treturn (...a: T) => {\n\t\tclearTimeout(t);\n\t\tt = setTimeout(() => fn(...a), ms);\n\t};\n}'],
	['python', 'def read_rows(path):\n    with open(path, newline="") as f:\n        for row in csv.DictReader(f):\n            if row["status"] != "done":\n                yield row\n'],
	['cpp', 'std::vector<int> top(const std::vector<int>& v, std::size_t k) {\n    std::vector<int> out(v);\n    std::partial_sort(out.begin(), out.begin() + k, out.end(), std::greater<>());\n    out.resize(k);\n    return out;\n}'],
	['bash', 'find . -name "*.log" -mtime +7 -print0 | xargs -0 rm -f\ndu -sh /var/log'],
	['sql', 'SELECT chat_id, count(*) AS n\nFROM chat_messages\nGROUP BY chat_id\nORDER BY n DESC\nLIMIT 10;']
];
const WORDS = 'the report shows a steady rise in orders while returns stayed flat across the quarter so the team can plan the next release with some confidence about capacity and cost'.split(' ');

function sentence(i, n) {
	const out = [];
	for (let k = 0; k < n; k++) out.push(WORDS[(i * 7 + k * 3) % WORDS.length]);
	const s = out.join(' ');
	return s[0].toUpperCase() + s.slice(1) + '.';
}

/** The i-th message (1-based) as a row: { id, role, content, toolCalls, toolResults }. */
function message(i, count) {
	const id = `long-${String(i).padStart(5, '0')}`;
	if (i === count) return { id, role: 'assistant', content: `All done: ${MARKER}. The summary is above; ask if anything is unclear.` };
	if (i % 2 === 1) {
		const asks = [`Can you look at **item ${i}** and tell me what changed?`, `Please write a function for case ${i}`, `What does \`step_${i}\` do? ${sentence(i, 12)}`, `${sentence(i, 20)} Thanks!`];
		return { id, role: 'user', content: asks[i % asks.length] };
	}
	const [lang, code] = CODE[i % CODE.length];
	const parts = [`### Step ${i}`, sentence(i, 24), `- ${sentence(i + 1, 8)}\n- ${sentence(i + 2, 9)}\n- *${sentence(i + 3, 6)}*`];
	if (i % 3 === 0) parts.push('```' + lang + '\n' + code + '\n```');
	if (i % 5 === 0) parts.push('| name | value |\n|---|---|\n| rows | ' + i + ' |\n| errors | ' + (i % 7) + ' |');
	parts.push(sentence(i + 4, 16) + ` See [the notes](https://example.com/notes/${i}).`);
	const row = { id, role: 'assistant', content: parts.join('\n\n') };
	if (i % 4 === 0) {
		const call = `call_${i}`;
		row.toolCalls = JSON.stringify([{ id: call, name: 'read_file', input: { path: `/home/user/project/src/file_${i}.ts` } }]);
		row.toolResults = JSON.stringify([{ tool_call_id: call, content: `// file_${i}.ts\nexport const value = ${i};\n` + code }]);
	}
	return row;
}

const sqlText = (s) => (s == null ? 'NULL' : `'${String(s).replaceAll("'", "''")}'`);

function fillChat(db, chatId, count) {
	const rows = [];
	const base = Math.floor(Date.now() / 1000) - count * 30;
	for (let i = 1; i <= count; i++) {
		const m = message(i, count);
		rows.push(
			`INSERT INTO chat_messages(id, chat_id, role, content, tool_calls, tool_results, created_at) VALUES (` +
				`${sqlText(m.id)}, ${sqlText(chatId)}, ${sqlText(m.role)}, ${sqlText(m.content)}, ${sqlText(m.toolCalls)}, ${sqlText(m.toolResults)}, ${base + i * 30});`
		);
	}
	const sql = `PRAGMA foreign_keys=ON;\nBEGIN;\n${rows.join('\n')}\nUPDATE chats SET title = 'The long chat', updated_at = unixepoch() WHERE id = ${sqlText(chatId)};\nCOMMIT;\n`;
	execFileSync('sqlite3', [db], { input: sql });
}

function findDatabase(home) {
	const stack = [home];
	while (stack.length) {
		const dir = stack.pop();
		for (const name of readdirSync(dir)) {
			const p = join(dir, name);
			if (statSync(p).isDirectory()) stack.push(p);
			else if (name.endsWith('.db') && name.includes('orvo')) return p;
		}
	}
	throw new Error('no database in ' + home);
}

// ---- the program ----

async function call(base, method, path, body) {
	const r = await fetch(base + '/api/v1' + path, { method, headers: { 'content-type': 'application/json' }, body: body ? JSON.stringify(body) : undefined });
	const text = await r.text();
	if (r.status >= 300) throw new Error(`${method} ${path}: ${r.status} ${text}`);
	return text ? JSON.parse(text) : {};
}

// ---- the reference ----

// The page holds the messages the chat view loads when it opens (the last
// ones, as many as the program sends), or all of them with REFERENCE_ALL=1.
function referencePage(count, shownIds) {
	const marked = new Marked({ gfm: true, breaks: true });
	const items = [];
	for (let i = 1; i <= count; i++) {
		const m = message(i, count);
		if (shownIds && !shownIds.has(m.id)) continue;
		let tools = '';
		if (m.toolCalls) {
			const c = JSON.parse(m.toolCalls)[0];
			const r = JSON.parse(m.toolResults)[0];
			tools = `<details class="tool"><summary>${c.name} ${c.input.path}</summary><pre>${r.content.replace(/&/g, '&amp;').replace(/</g, '&lt;')}</pre></details>`;
		}
		items.push(`<div class="msg ${m.role}">${marked.parse(m.content, { async: false })}${tools}</div>`);
	}
	const style = `body{margin:0;font:15px/1.6 system-ui,sans-serif}.list{position:fixed;left:0;top:0;width:240px}.chat{margin-left:260px;height:100vh;overflow:auto}
.items{max-width:820px;margin:0 auto;padding:20px;display:flex;flex-direction:column;gap:14px}.user{align-self:flex-end;background:#2f60c9;color:#fff;padding:8px 14px;border-radius:16px}
pre{background:#f4f5f7;padding:10px;overflow:auto}table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 6px}`;
	const html = items.join('\n');
	const chatPage = `<!doctype html><html><head><meta charset="utf-8"><title>chat</title><style>${style}</style></head><body><div class="chat" id="chat"><div class="items">${html}</div></div><script>const c=document.getElementById('chat');c.scrollTop=c.scrollHeight</script></body></html>`;
	// In app: the list page holds the chat's HTML (as the program holds its code), and a click shows it.
	const listPage = `<!doctype html><html><head><meta charset="utf-8"><title>list</title><style>${style}</style></head><body><div class="list"><a id="open" href="#chat">The long chat</a></div><div class="chat" id="chat"></div>
<script>const HTML=${JSON.stringify('<div class="items">' + html + '</div>')};document.getElementById('open').addEventListener('click',(e)=>{e.preventDefault();const c=document.getElementById('chat');c.innerHTML=HTML;c.scrollTop=c.scrollHeight;});</script></body></html>`;
	return { chatPage, listPage };
}

function serveReference(pages) {
	return new Promise((res) => {
		const srv = createServer((req, resp) => {
			const body = req.url.startsWith('/list') ? pages.listPage : pages.chatPage;
			resp.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
			resp.end(body);
		});
		srv.listen(0, '127.0.0.1', () => res({ srv, base: `http://127.0.0.1:${srv.address().port}` }));
	});
}

// ---- measuring ----

// Resolves window.__painted with the time (ms since the page's time origin) of
// the first frame after the marker's text is in the element `scope` (the
// chat's list shows the last message's start too). The watcher runs on the
// page's thread before that frame, so it looks once per batch of changes, at
// the scope's text: reading the text of every added node instead cost the
// interface's page about 5 ms of its cold open and the static page about 1.
const WATCH = ([marker, scope]) => {
	window.__painted = new Promise((resolvePainted) => {
		const seen = () => {
			requestAnimationFrame(() => {
				const ch = new MessageChannel();
				ch.port1.onmessage = () => resolvePainted(performance.now());
				ch.port2.postMessage(0);
			});
		};
		const inScope = () => (document.querySelector(scope)?.textContent || '').includes(marker);
		if (inScope()) return seen();
		const mo = new MutationObserver(() => {
			if (!inScope()) return;
			mo.disconnect();
			seen();
		});
		mo.observe(document, { childList: true, subtree: true, characterData: true });
	});
};

async function newPage(browser) {
	const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: 'light' });
	const page = await context.newPage();
	page.setDefaultTimeout(30000);
	return { context, page };
}

// A CPU profile of the page from now on (stopped by the caller).
async function startProfiler(context, page) {
	const cdp = await context.newCDPSession(page);
	await cdp.send('Profiler.enable');
	await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
	await cdp.send('Profiler.start');
	return cdp;
}

async function cold(browser, url, scope, downloads, profile = false) {
	const { context, page } = await newPage(browser);
	await page.addInitScript(WATCH, [MARKER, scope]);
	const cdp = profile ? await startProfiler(context, page) : null;
	const got = [];
	if (downloads) page.on('response', async (r) => got.push({ url: r.url(), type: r.request().resourceType(), bytes: Number(r.headers()['content-length'] || 0) }));
	await page.goto(url, { waitUntil: 'commit' });
	const ms = await page.evaluate(() => window.__painted);
	if (cdp) printProfile((await cdp.send('Profiler.stop')).profile, 'cold navigation');
	if (downloads && process.env.VERBOSE) {
		const timing = await page.evaluate(() =>
			performance.getEntriesByType('resource').map((e) => `${e.startTime.toFixed(0).padStart(5)} ${e.responseEnd.toFixed(0).padStart(5)} ${e.name.replace(location.origin, '')}`)
		);
		console.log(`cold round, painted at ${ms.toFixed(0)} ms; loads (start, end, what):\n  ` + timing.join('\n  '));
	}
	if (downloads) {
		await sleep(300);
		downloads.push(...got);
	}
	await context.close();
	return ms;
}

async function inApp(browser, listUrl, linkSelector, scope, profile = false) {
	const { context, page } = await newPage(browser);
	await page.goto(listUrl, { waitUntil: 'load' });
	await page.waitForSelector(linkSelector);
	await sleep(300); // the list page settles (its sockets and loads)
	const link = await page.$(linkSelector);
	await link.hover();
	const cdp = profile ? await startProfiler(context, page) : null;
	const ms = await page.evaluate(
		([sel, marker, scope, watch]) => {
			// eslint-disable-next-line no-new-func
			new Function('args', `(${watch})(args)`)([marker, scope]);
			const t0 = performance.now();
			document.querySelector(sel).click();
			return window.__painted.then((t) => t - t0);
		},
		[linkSelector, MARKER, scope, WATCH.toString()]
	);
	if (cdp) printProfile((await cdp.send('Profiler.stop')).profile, 'in-app click');
	await context.close();
	return ms;
}

// The functions the samples were in (self time), the top 25, and the files.
function printProfile(profile, what) {
	const byId = new Map(profile.nodes.map((n) => [n.id, n]));
	const self = new Map();
	const files = new Map();
	const dt = profile.timeDeltas;
	profile.samples.forEach((id, i) => {
		const f = byId.get(id).callFrame;
		const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
		const ms = (dt[i + 1] ?? 0) / 1000;
		self.set(key, (self.get(key) ?? 0) + ms);
		const file = f.url.split('/').pop() || f.functionName;
		files.set(file, (files.get(file) ?? 0) + ms);
	});
	const top = (m, n) => [...m].sort((a, b) => b[1] - a[1]).slice(0, n).map(([k, v]) => `  ${v.toFixed(1).padStart(6)} ms  ${k}`).join('\n');
	console.log(what + ', self time by function:\n' + top(self, 25) + '\nby file:\n' + top(files, 12));
}

const stats = (xs) => {
	const s = [...xs].sort((a, b) => a - b);
	const med = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
	return `min ${s[0].toFixed(1)}  median ${med.toFixed(1)}  max ${s[s.length - 1].toFixed(1)} ms`;
};

async function main() {
	const home = mkdtempSync(join(tmpdir(), 'orvo-longchat-'));
	let program = null;
	let baseline = null;
	const baseHome = BASELINE ? mkdtempSync(join(tmpdir(), 'orvo-longchat-baseline-')) : null;
	let reference = null;
	let browser = null;
	try {
		program = await startProgram([BINARY], home);
		await call(program.base, 'POST', '/setup/complete', {});
		const made = await call(program.base, 'POST', '/agents/assistant/chats', {});
		const chatId = made.chat?.id;
		if (!chatId) throw new Error('no chat made: ' + JSON.stringify(made));
		await stopProgram(program);
		fillChat(findDatabase(home), chatId, MESSAGES);
		if (baseHome) {
			cpSync(home, baseHome, { recursive: true });
			baseline = await startProgram([BASELINE], baseHome);
		}
		program = await startProgram([BINARY], home);
		const first = await call(program.base, 'GET', `/chats/${encodeURIComponent(chatId)}/messages`);
		console.log(`the chat view's first load: ${first.messages.length} of ${first.totalMessages} messages, ${JSON.stringify(first).length} bytes`);
		const shown = process.env.REFERENCE_ALL ? null : new Set(first.messages.map((m) => m.id));
		reference = await serveReference(referencePage(MESSAGES, shown));
		console.log(`the reference page holds ${shown ? shown.size : MESSAGES} messages`);
		browser = await chromium.launch({
			executablePath: CHROMIUM,
			headless: true,
			args: [
				...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
				'--headless',
				'--disable-gpu',
				'--disable-quic',
				'--no-first-run',
				'--disable-background-networking',
				'--disable-component-update',
				'--disable-sync'
			]
		});
		const chatUrl = `${program.base}/assistant/threads/${encodeURIComponent(chatId)}`;
		const link = `a[href="/assistant/threads/${chatId}"]`;
		// One unmeasured pass each, so that the first round is not the one that fills the server's caches.
		const ours = '.scroller';
		const theirs = '#chat';
		const baseUrl = baseline && `${baseline.base}/assistant/threads/${encodeURIComponent(chatId)}`;
		await cold(browser, chatUrl, ours);
		if (baseline) await cold(browser, baseUrl, ours);
		await cold(browser, reference.base + '/chat', theirs);
		if (process.env.PROFILE) {
			await cold(browser, chatUrl, ours, null, true);
			await inApp(browser, `${program.base}/assistant/threads`, link, ours, true);
		}
		const r = { cold: [], refCold: [], app: [], refApp: [], baseCold: [], baseApp: [] };
		const downloads = [];
		for (let i = 0; i < ROUNDS; i++) {
			r.cold.push(await cold(browser, chatUrl, ours, i === 0 ? downloads : null));
			if (baseline) r.baseCold.push(await cold(browser, baseUrl, ours));
			r.refCold.push(await cold(browser, reference.base + '/chat', theirs));
			r.app.push(await inApp(browser, `${program.base}/assistant/threads`, link, ours));
			if (baseline) r.baseApp.push(await inApp(browser, `${baseline.base}/assistant/threads`, link, ours));
			r.refApp.push(await inApp(browser, reference.base + '/list', '#open', theirs));
		}
		const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(' ');
		console.log(`a chat of ${MESSAGES} messages, ${ROUNDS} rounds`);
		console.log(`cold   (navigation -> painted): ${stats(r.cold)}   [${fmt(r.cold)}]`);
		if (baseline) console.log(`  baseline build:               ${stats(r.baseCold)}   [${fmt(r.baseCold)}]`);
		console.log(`  reference, static page:       ${stats(r.refCold)}   [${fmt(r.refCold)}]`);
		console.log(`in-app (click -> painted):      ${stats(r.app)}   [${fmt(r.app)}]`);
		if (baseline) console.log(`  baseline build:               ${stats(r.baseApp)}   [${fmt(r.baseApp)}]`);
		console.log(`  reference, static page:       ${stats(r.refApp)}   [${fmt(r.refApp)}]`);
		const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
		console.log(`cold, median over the reference's: ${(median(r.cold) / median(r.refCold)).toFixed(2)}x` + (baseline ? `; the baseline's: ${(median(r.baseCold) / median(r.refCold)).toFixed(2)}x` : ''));
		const scripts = downloads.filter((d) => d.type === 'script');
		const bytes = (xs) => xs.reduce((a, d) => a + d.bytes, 0);
		console.log(
			`cold navigation downloaded ${downloads.length} files, ${(bytes(downloads) / 1024).toFixed(0)} KiB on the wire; ` +
				`${scripts.length} scripts, ${(bytes(scripts) / 1024).toFixed(0)} KiB`
		);
		if (process.env.VERBOSE) for (const d of downloads) console.log(`  ${d.type} ${d.bytes} ${d.url}`);
	} finally {
		await browser?.close();
		reference?.srv.close();
		if (program) await stopProgram(program);
		if (baseline) await stopProgram(baseline);
		rmSync(home, { recursive: true, force: true });
		if (baseHome) rmSync(baseHome, { recursive: true, force: true });
	}
}

await main();
