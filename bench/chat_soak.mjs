#!/usr/bin/env -S node --experimental-websocket
// Memory over many short chats with tool calls: the built program (it builds
// nothing) runs headless on a free loopback port against a local fake
// OpenAI-compatible model service, and CONCURRENCY clients each open a new
// chat, send a prompt over /ws and wait for its end, again and again, for
// SECONDS. Every turn reads a file through a tool call first (the fake answers
// the prompt with the call, then the call's result with a short text). Every
// SAMPLE seconds the program's resident memory is read from /proc, beside an
// idle instance of the same program started the same way (the reference).
//
//   node --experimental-websocket bench/chat_soak.mjs        # 2 minutes
//   MALLOC_ARENA_MAX=64 node ...                            # without the program's arena cap
//   SECONDS=900 WARMUP=60 CONCURRENCY=8 ORVO_BINARY=/other/orvo node --experimental-websocket bench/chat_soak.mjs
//   SETTLE=0 ...                                             # the start read at once, not 25 s after the program starts
//   ORVO_WRAP="heaptrack -o /tmp/soak" ...     # runs the program under a profiler
//
// Prints the samples, then the growth per chat and per hour after the warm-up
// (the first WARMUP seconds), a straight line fitted through the samples.

import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { randomUUID } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, startProgram, stopProgram } from './program.mjs';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const BINARY = resolve(REPO, process.env.ORVO_BINARY || 'build/orvo');
const DURATION = Number(process.env.SECONDS || 120);
const WARMUP = Number(process.env.WARMUP || 30);
const SAMPLE = Number(process.env.SAMPLE || 5);
// The start is read once the program has settled: it hands back its start-up
// memory a few seconds after it starts (and again after 20 s), so a reading
// taken at once is the larger start-up size on a fast machine and the
// settled one on a slow one.
const SETTLE = Number(process.env.SETTLE ?? 25);
const CONCURRENCY = Number(process.env.CONCURRENCY || 4);
const WRAP = (process.env.ORVO_WRAP || '').split(' ').filter(Boolean);
const API_KEY = 'sk-soak-' + randomUUID();
const MODEL = 'fake-chat-1';

if (typeof WebSocket === 'undefined') {
	console.error('chat_soak: run with node --experimental-websocket (or Node 22)');
	process.exit(2);
}

// ---- the fake model service ----

function startFakeModel(readPath) {
	const counts = { tool: 0, text: 0, side: 0 };
	const server = createServer(async (req, res) => {
		const chunks = [];
		for await (const c of req) chunks.push(c);
		let body = null;
		try {
			body = JSON.parse(Buffer.concat(chunks).toString('utf8') || 'null');
		} catch {
			body = null;
		}
		if (req.headers.authorization !== `Bearer ${API_KEY}`) {
			res.writeHead(401, { 'content-type': 'application/json' });
			return res.end('{"error":{"message":"bad key"}}');
		}
		if (req.method === 'GET' && req.url.endsWith('/models')) {
			res.writeHead(200, { 'content-type': 'application/json' });
			return res.end(JSON.stringify({ object: 'list', data: [{ id: MODEL, object: 'model' }] }));
		}
		const messages = Array.isArray(body?.messages) ? body.messages : [];
		const offersOs = Array.isArray(body?.tools) && body.tools.some((t) => t?.function?.name === 'os');
		// The person's message, not the reminders the program adds after it.
		const lastUser = [...messages].reverse().find((m) => m?.role === 'user' && !String(m.content).startsWith('<system-reminder>'));
		const asked = typeof lastUser?.content === 'string' && lastUser.content.startsWith('soak prompt');
		const afterTool = messages.some((m) => m?.role === 'tool');
		let delta;
		if (offersOs && asked && !afterTool) {
			counts.tool++;
			const args = JSON.stringify({ resource: 'file', action: 'read', path: readPath });
			delta = { tool_calls: [{ index: 0, id: 'call_' + randomUUID().slice(0, 8), type: 'function', function: { name: 'os', arguments: args } }] };
		} else if (asked && afterTool) {
			counts.text++;
			delta = { content: 'The file says hello. **Done** with `the read`.' };
		} else {
			counts.side++;
			delta = { content: 'Short answer' };
		}
		const id = 'chatcmpl-' + randomUUID();
		const finish = delta.tool_calls ? 'tool_calls' : 'stop';
		const usage = { prompt_tokens: 20, completion_tokens: 5, total_tokens: 25 };
		if (!body?.stream) {
			res.writeHead(200, { 'content-type': 'application/json' });
			const message = { role: 'assistant', content: delta.content ?? null, ...(delta.tool_calls ? { tool_calls: delta.tool_calls } : {}) };
			return res.end(JSON.stringify({ id, object: 'chat.completion', created: 0, model: MODEL, choices: [{ index: 0, message, finish_reason: finish }], usage }));
		}
		res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
		const ev = (choices, extra = {}) => res.write(`data: ${JSON.stringify({ id, object: 'chat.completion.chunk', created: 0, model: MODEL, choices, ...extra })}\n\n`);
		ev([{ index: 0, delta: { role: 'assistant', content: '' }, finish_reason: null }]);
		ev([{ index: 0, delta, finish_reason: null }]);
		ev([{ index: 0, delta: {}, finish_reason: finish }]);
		ev([], { usage });
		res.end('data: [DONE]\n\n');
	});
	return new Promise((r) => server.listen(0, '127.0.0.1', () => r({ server, counts, baseUrl: `http://127.0.0.1:${server.address().port}/v1` })));
}

// ---- the program ----

async function startSoakProgram(wrap = []) {
	const home = mkdtempSync(join(tmpdir(), 'orvo-soak-'));
	const p = await startProgram([...wrap, BINARY], home, { log: 'soak.log', tries: 1200 });
	return { ...p, pid: programPid(p.child.pid) };
}

// The program's own process: the child itself, or under a wrapper the
// descendant running the binary.
function programPid(pid) {
	const exe = (p) => {
		try {
			return readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0];
		} catch {
			return '';
		}
	};
	const queue = [pid];
	while (queue.length) {
		const p = queue.shift();
		if (exe(p).endsWith('/orvo') || exe(p) === BINARY) return p;
		try {
			for (const t of readFileSync(`/proc/${p}/task/${p}/children`, 'utf8').trim().split(/\s+/).filter(Boolean)) queue.push(Number(t));
		} catch {
			/* gone */
		}
	}
	return pid;
}

async function stopSoakProgram(p) {
	// Under a wrapper the program itself is told too (a profiler's script may not pass the signal on).
	await stopProgram(p, { graceMs: 20000, also: p.pid });
	rmSync(p.home, { recursive: true, force: true });
}

async function call(base, method, path, body) {
	const r = await fetch(base + '/api/v1' + path, { method, headers: { 'content-type': 'application/json' }, body: body ? JSON.stringify(body) : undefined });
	const text = await r.text();
	if (r.status >= 300) throw new Error(`${method} ${path}: ${r.status} ${text}`);
	return text ? JSON.parse(text) : {};
}

function memory(pid) {
	const field = (text, k) => Number((text.match(new RegExp(`^${k}:\\s+(\\d+)`, 'm')) || [])[1] || 0);
	const status = readFileSync(`/proc/${pid}/status`, 'utf8');
	const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
	return { rss: field(status, 'VmRSS'), anon: field(status, 'RssAnon'), pss: field(rollup, 'Pss'), threads: field(status, 'Threads') };
}

// ---- the clients ----

function openSocket(port) {
	return new Promise((resolveOpen, reject) => {
		const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
		const waiting = new Map(); // session id -> resolve
		ws.onopen = () => {
			ws.send(JSON.stringify({ type: 'connect', timestamp: new Date().toISOString() }));
			resolveOpen({
				turn(sessionId, prompt) {
					return new Promise((done) => {
						waiting.set(sessionId, done);
						ws.send(JSON.stringify({ type: 'chat', message_id: randomUUID(), data: { prompt, agent_id: 'assistant', session_id: sessionId } }));
					});
				},
				close: () => ws.close()
			});
		};
		ws.onerror = (e) => reject(new Error('socket: ' + (e.message || 'error')));
		ws.onmessage = (ev) => {
			let f;
			try {
				f = JSON.parse(String(ev.data));
			} catch {
				return;
			}
			if (f.type !== 'chat_complete' && f.type !== 'chat_error') return;
			const sid = f.data?.session_id;
			const done = waiting.get(sid);
			if (done && f.type === 'chat_complete') {
				waiting.delete(sid);
				done(f.data);
			}
		};
	});
}

async function client(program, until, stats) {
	const sock = await openSocket(program.port);
	while (Date.now() < until) {
		const made = await call(program.base, 'POST', '/agents/assistant/chats', {});
		const key = made.sessionKey;
		const t0 = Date.now();
		const end = await Promise.race([sock.turn(key, `soak prompt ${stats.chats}: read the file and say what it holds`), sleep(60000).then(() => null)]);
		if (!end) stats.timeouts++;
		else if (end.error) stats.errors++;
		stats.chats++;
		stats.ms += Date.now() - t0;
	}
	sock.close();
}

function fit(points) {
	// Least squares slope of y over x.
	const n = points.length;
	if (n < 2) return 0;
	const mx = points.reduce((a, p) => a + p[0], 0) / n;
	const my = points.reduce((a, p) => a + p[1], 0) / n;
	let num = 0;
	let den = 0;
	for (const [x, y] of points) {
		num += (x - mx) * (y - my);
		den += (x - mx) ** 2;
	}
	return den ? num / den : 0;
}

async function main() {
	const scratch = mkdtempSync(join(tmpdir(), 'orvo-soak-file-'));
	const readPath = join(scratch, 'notes.txt');
	writeFileSync(readPath, 'hello from the soak\n'.repeat(20));
	const fake = await startFakeModel(readPath);
	const program = await startSoakProgram(WRAP);
	const idle = await startSoakProgram();
	try {
		for (const p of [program, idle]) {
			await call(p.base, 'POST', '/setup/complete', {});
			await call(p.base, 'POST', '/providers', { name: 'Local fake', provider: 'deepseek', apiKey: API_KEY, baseUrl: fake.baseUrl, model: MODEL });
		}
		await sleep(SETTLE * 1000);
		const stats = { chats: 0, errors: 0, timeouts: 0, ms: 0 };
		const t0 = Date.now();
		const until = t0 + DURATION * 1000;
		const clients = Array.from({ length: CONCURRENCY }, () => client(program, until, stats));
		const samples = [];
		console.log('   s   chats  rss kB  anon kB   pss kB thr | idle rss  anon');
		const take = () => {
			const m = memory(program.pid);
			const r = memory(idle.pid);
			const s = { t: (Date.now() - t0) / 1000, chats: stats.chats, ...m, idleRss: r.rss, idleAnon: r.anon };
			samples.push(s);
			console.log(
				`${s.t.toFixed(0).padStart(4)} ${String(s.chats).padStart(7)} ${String(m.rss).padStart(7)} ${String(m.anon).padStart(8)} ${String(m.pss).padStart(8)} ${String(m.threads).padStart(3)} | ${String(r.rss).padStart(8)} ${String(r.anon).padStart(5)}`
			);
		};
		take();
		const timer = setInterval(take, SAMPLE * 1000);
		await Promise.all(clients);
		clearInterval(timer);
		const loaded = samples[samples.length - 1]; // the last sample while the chats ran
		await sleep(3000); // the last runs' ends settle
		take();
		const after = samples.filter((s) => s.t >= WARMUP);
		const first = after[0] ?? samples[0];
		const last = samples[samples.length - 1];
		const hours = (last.t - first.t) / 3600;
		const chats = last.chats - first.chats;
		const perChat = (key) => fit(after.map((s) => [s.chats, s[key]])) * 1024; // bytes per chat
		const perHour = (key) => fit(after.map((s) => [s.t / 3600, s[key]])) / 1024; // MiB per hour
		console.log(
			`${stats.chats} chats in ${((last.t - 0) / 60).toFixed(1)} min (${(stats.chats / last.t).toFixed(1)}/s, ${CONCURRENCY} clients), ` +
				`mean turn ${(stats.ms / Math.max(1, stats.chats)).toFixed(0)} ms, ${stats.errors} errors, ${stats.timeouts} timeouts; ` +
				`model calls: ${fake.counts.tool} tool calls, ${fake.counts.text} answers, ${fake.counts.side} side calls`
		);
		console.log(`resident: ${samples[0].rss} kB at start, ${first.rss} kB after the warm-up, ${last.rss} kB at the end`);
		console.log(`resident under load: ${loaded.rss} kB at the last sample before the chats ended (${loaded.t.toFixed(0)} s)`);
		console.log(
			`after the warm-up (${chats} chats, ${(hours * 60).toFixed(1)} min): rss ${perChat('rss').toFixed(0)} B/chat, ${perHour('rss').toFixed(1)} MiB/h; ` +
				`anon ${perChat('anon').toFixed(0)} B/chat, ${perHour('anon').toFixed(1)} MiB/h`
		);
		console.log(`idle reference: rss ${samples[0].idleRss} -> ${last.idleRss} kB, ${perHour('idleRss').toFixed(1)} MiB/h`);
	} finally {
		await stopSoakProgram(program);
		await stopSoakProgram(idle);
		fake.server.close();
		rmSync(scratch, { recursive: true, force: true });
	}
}

await main();
