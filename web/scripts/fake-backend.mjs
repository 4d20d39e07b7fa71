#!/usr/bin/env node
// A stand-in for the local server, for looking at the interface without the real one:
// serves the built interface, answers /health and a few /api/v1 routes, and speaks
// the /ws protocol with canned run events.
//
//   node scripts/fake-backend.mjs [--port 27895] [--static build] [--scenario stream|idle]
//
// With --scenario stream, every socket that authenticates receives a streamed answer
// (text, a running tool card, a question) in the "demo" chat of the main agent.

import { createServer } from 'node:http';
import { createHash, randomUUID } from 'node:crypto';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';

const args = Object.fromEntries(
	process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), [])
);
const PORT = Number(args.port ?? 27895);
const ROOT = resolve(args.static ?? new URL('../build', import.meta.url).pathname);
const SCENARIO = args.scenario ?? 'idle';

const TYPES = {
	'.html': 'text/html; charset=utf-8', '.js': 'application/javascript; charset=utf-8', '.mjs': 'application/javascript; charset=utf-8',
	'.css': 'text/css; charset=utf-8', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png',
	'.webmanifest': 'application/manifest+json', '.txt': 'text/plain; charset=utf-8', '.md': 'text/markdown; charset=utf-8',
	'.csv': 'text/csv; charset=utf-8'
};

// --- canned data -----------------------------------------------------------------

const AGENTS = [
	{ id: 'assistant', name: 'Orvo', role: 'Your assistant', color: '#2F60C9' },
	{ id: 'analyst', name: 'Ada', role: 'Data analyst', color: '#0E9F6E' },
	{ id: 'writer', name: 'Wren', role: 'Copywriter', color: '#C2410C' },
	{ id: 'ops', name: 'Otto', role: 'Operations', color: '#7C3AED' }
];
const ACTIVE = [{ id: 'assistant' }, { id: 'analyst' }, { id: 'writer' }];
const CHATS = {
	assistant: [
		{ id: 'demo', title: 'Q3 sales summary' },
		{ id: 'c-launch', title: 'Launch checklist for the new plan' },
		{ id: 'c-inbox', title: 'Inbox triage rules' }
	]
};
const t0 = Math.floor(Date.now() / 1000) - 3600;
const SUMMARY_MD = `# Q3 sales summary

Revenue grew **18%** quarter over quarter, led by the *Team* plan.

| Region | Revenue | Change |
|---|---:|---:|
| North America | $412,000 | +21% |
| Europe | $268,500 | +15% |
| Asia Pacific | $131,200 | +12% |

## Next steps
- Follow up with the three largest renewals
- Share the regional split with finance
`;
const SALES_CSV = ['month,region,deals,revenue', ...['Jul', 'Aug', 'Sep'].flatMap((m) => ['North America', 'Europe', 'Asia Pacific'].map((r, i) => `${m},${r},${12 + i * 3},${(90000 + i * 23000).toString()}`))].join('\n') + '\n';

const HISTORY = {
	demo: [
		{ id: 'm1', chatId: 'demo', role: 'user', content: 'Summarize Q3 sales and put the numbers in a table. Ask <@analyst> to double-check the totals.', metadata: null, createdAt: t0, toolCalls: null, toolResults: null, html: null },
		{
			id: 'm2', chatId: 'demo', role: 'assistant',
			content: "Here's the Q3 summary. Revenue grew **18%** over Q2, with North America leading.\n\nI saved the full report as `q3-summary.md` and the raw numbers as `q3-sales.csv`.",
			metadata: JSON.stringify({
				toolCalls: [
					{ id: 'call_1', name: 'read', input: '{"resource":"file","action":"read","path":"data/q3.xlsx"}', status: 'complete' },
					{ id: 'call_2', name: 'write', input: '{"resource":"file","action":"write","path":"reports/q3-summary.md"}', status: 'complete' }
				],
				contentBlocks: [{ type: 'tool', toolCallIndex: 0 }, { type: 'tool', toolCallIndex: 1 }, { type: 'text', text: "Here's the Q3 summary. Revenue grew **18%** over Q2, with North America leading.\n\nI saved the full report as `q3-summary.md` and the raw numbers as `q3-sales.csv`." }],
				artifacts: ['reports/q3-summary.md', 'reports/q3-sales.csv']
			}),
			createdAt: t0 + 40, toolCalls: null, toolResults: null, html: null
		},
		{ id: 'm3', chatId: 'demo', role: 'tool', content: '', metadata: null, createdAt: t0 + 41, toolCalls: null, toolResults: JSON.stringify([{ tool_call_id: 'call_1', content: 'Read 9 rows from data/q3.xlsx', is_error: false }, { tool_call_id: 'call_2', content: 'Wrote reports/q3-summary.md (612 bytes)', is_error: false }]), html: null }
	]
};
const FILES = { 'reports/q3-summary.md': SUMMARY_MD, 'reports/q3-sales.csv': SALES_CSV };

// --- HTTP ------------------------------------------------------------------------

function json(res, status, value) {
	const body = JSON.stringify(value);
	res.writeHead(status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
	res.end(body);
}

async function readBody(req) {
	const chunks = [];
	for await (const c of req) chunks.push(c);
	return Buffer.concat(chunks);
}

async function api(req, res, url) {
	const p = url.pathname.replace(/^\/api\/v1/, '');
	const m = (re) => re.exec(p);
	let g;
	if (req.method === 'GET' && p === '/setup/status') return json(res, 200, { setupComplete: true });
	if (req.method === 'GET' && p === '/agents') return json(res, 200, AGENTS);
	if (req.method === 'GET' && p === '/agents/active') return json(res, 200, ACTIVE);
	if (req.method === 'GET' && (g = m(/^\/agents\/([^/]+)\/chats$/))) return json(res, 200, CHATS[g[1]] ?? []);
	if (req.method === 'POST' && (g = m(/^\/agents\/([^/]+)\/chats$/))) {
		const id = randomUUID();
		(CHATS[g[1]] ??= []).unshift({ id, title: 'New chat' });
		return json(res, 200, { id, title: 'New chat' });
	}
	if (req.method === 'POST' && m(/^\/agents\/([^/]+)\/chat$/)) return json(res, 200, { status: 'accepted' });
	if (req.method === 'GET' && (g = m(/^\/chats\/([^/]+)\/messages$/))) {
		const all = HISTORY[decodeURIComponent(g[1])] ?? [];
		return json(res, 200, { messages: url.searchParams.has('before') ? [] : all, totalMessages: all.filter((x) => x.role !== 'tool').length });
	}
	if (req.method === 'GET' && p === '/notifications')
		return json(res, 200, { notifications: [
			{ id: 'n1', type: 'system', title: 'Weekly report ready', body: 'Ada finished the weekly report.', createdAt: t0 },
			{ id: 'n2', type: 'system', title: 'Otto is paused', body: 'Resume Otto to continue scheduled work.', createdAt: t0 }
		] });
	if (req.method === 'GET' && p === '/update/check') return json(res, 200, { available: false });
	if (req.method === 'POST' && p === '/files/upload') {
		const body = await readBody(req);
		const name = /filename="([^"]+)"/.exec(body.toString('latin1'))?.[1] ?? 'upload.bin';
		return json(res, 200, { fileId: randomUUID(), filename: name, mimeType: 'application/octet-stream', size: body.length, url: `/api/v1/files/uploads/${encodeURIComponent(name)}` });
	}
	if (req.method === 'GET' && (g = m(/^\/files\/(.+)$/))) {
		const rel = decodeURIComponent(g[1]);
		if (rel in FILES) {
			res.writeHead(200, { 'Content-Type': TYPES[extname(rel)] ?? 'text/plain; charset=utf-8' });
			return res.end(FILES[rel]);
		}
	}
	if (req.method === 'PUT' || req.method === 'POST' || req.method === 'DELETE') return json(res, 200, {});
	return json(res, 404, { error: 'not found' });
}

async function serveStatic(req, res, url) {
	let rel = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, '').replace(/^\/+/, '');
	let file = join(ROOT, rel);
	if (!file.startsWith(ROOT)) file = join(ROOT, 'index.html');
	try {
		const st = await stat(file);
		if (!st.isFile()) throw new Error('not a file');
	} catch {
		file = join(ROOT, 'index.html');
		rel = 'index.html';
	}
	try {
		const body = await readFile(file);
		const cache = rel.startsWith('_app/immutable/') ? 'public, max-age=31536000, immutable' : rel === 'index.html' ? 'no-cache' : 'public, max-age=3600';
		res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': cache });
		res.end(body);
	} catch {
		res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
		res.end('frontend not built');
	}
}

const server = createServer(async (req, res) => {
	const url = new URL(req.url ?? '/', `http://${req.headers.host ?? 'localhost'}`);
	try {
		if (url.pathname === '/health') return json(res, 200, { status: 'ok' });
		if (url.pathname.startsWith('/api/')) return await api(req, res, url);
		return await serveStatic(req, res, url);
	} catch (err) {
		json(res, 500, { error: String(err) });
	}
});

// --- WebSocket -------------------------------------------------------------------

function encodeFrame(text) {
	const payload = Buffer.from(text);
	const n = payload.length;
	const head = n < 126 ? Buffer.from([0x81, n]) : n < 65536 ? Buffer.from([0x81, 126, n >> 8, n & 255]) : Buffer.concat([Buffer.from([0x81, 127]), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); return b; })()]);
	return Buffer.concat([head, payload]);
}

function makeConnection(socket) {
	let buf = Buffer.alloc(0);
	const timers = new Set();
	const conn = {
		send(obj) {
			if (!socket.destroyed) socket.write(encodeFrame(JSON.stringify(obj)));
		},
		later(ms, fn) {
			const t = setTimeout(() => {
				timers.delete(t);
				fn();
			}, ms);
			timers.add(t);
		}
	};
	socket.on('data', (chunk) => {
		buf = Buffer.concat([buf, chunk]);
		while (buf.length >= 2) {
			const op = buf[0] & 0x0f;
			let len = buf[1] & 0x7f;
			let off = 2;
			if (len === 126) { if (buf.length < 4) return; len = buf.readUInt16BE(2); off = 4; }
			else if (len === 127) { if (buf.length < 10) return; len = Number(buf.readBigUInt64BE(2)); off = 10; }
			const masked = (buf[1] & 0x80) !== 0;
			const mask = masked ? buf.subarray(off, off + 4) : null;
			if (masked) off += 4;
			if (buf.length < off + len) return;
			const data = Buffer.from(buf.subarray(off, off + len));
			if (mask) for (let i = 0; i < data.length; i++) data[i] ^= mask[i & 3];
			buf = buf.subarray(off + len);
			if (op === 8) { socket.end(Buffer.from([0x88, 0])); return; }
			if (op === 9) { socket.write(Buffer.concat([Buffer.from([0x8a, data.length]), data])); continue; }
			if (op === 1) for (const line of data.toString().split('\n')) if (line.trim()) onFrame(conn, line);
		}
	});
	socket.on('close', () => timers.forEach(clearTimeout));
	socket.on('error', () => undefined);
	conn.send({ type: 'connected', version: 'fake' });
}

function streamAnswer(conn, { session_id, agentId = 'assistant', text, tool, ask, complete = true, artifacts = [] }) {
	const base = { session_id, agentId, turn_id: randomUUID() };
	let at = 150;
	const step = (ms, fn) => conn.later((at += ms), fn);
	const words = text.split(/(?<=\s)/);
	const half = tool ? Math.ceil(words.length / 2) : words.length;
	const chunks = (from, to) => {
		for (let i = from; i < to; i += 3) {
			const content = words.slice(i, Math.min(i + 3, to)).join('');
			step(60, () => conn.send({ type: 'chat_stream', data: { ...base, content } }));
		}
	};
	step(0, () => conn.send({ type: 'chat_stream', data: { ...base, content: '_Working on the numbers_' } }));
	chunks(0, half);
	if (tool) {
		step(80, () => conn.send({ type: 'tool_start', data: { ...base, tool_id: tool.id, tool: tool.name, input: JSON.stringify(tool.input), label: tool.label ?? '' } }));
		if (tool.result !== undefined) step(400, () => conn.send({ type: 'tool_result', data: { ...base, tool_id: tool.id, tool_name: tool.name, result: tool.result, is_error: false, outcome: null, payload: null } }));
		chunks(half, words.length);
	}
	step(60, () => conn.send({ type: 'usage', data: { ...base, input_tokens: 1840, output_tokens: 212, cache_read_input_tokens: 1200, cache_creation_input_tokens: 0, overhead_tokens: 0 } }));
	if (ask) step(100, () => conn.send({ type: 'ask_request', data: { session_id, request_id: 'ask-1', prompt: ask.prompt, widgets: ask.widgets } }));
	if (complete) step(100, () => conn.send({ type: 'chat_complete', data: { ...base, artifacts } }));
}

function onFrame(conn, line) {
	let f;
	try { f = JSON.parse(line); } catch { return; }
	const d = f.data ?? {};
	switch (f.type) {
		case 'connect':
		case 'auth':
			conn.send({ type: 'auth_ok' });
			if (SCENARIO === 'stream') {
				streamAnswer(conn, {
					session_id: 'agent:assistant:thread:demo',
					text: "Ada checked the totals: they match the ledger to the cent. One thing stands out — **Europe** closed four deals in the last week of September, which is why its growth looks late in the quarter.\n\nShall I draft a note to finance with the regional split?",
					tool: { id: 'live_1', name: 'grep', input: { pattern: 'closed_won', path: 'data/' }, label: 'Checking totals against the ledger' },
					complete: false
				});
			}
			break;
		case 'ping':
			conn.send({ type: 'pong' });
			break;
		case 'chat': {
			const session_id = d.session_id ?? 'default';
			conn.send({ type: 'chat_ack', data: { session_id, status: 'accepted' } });
			streamAnswer(conn, {
				session_id,
				agentId: d.agent_id || 'assistant',
				text: `You said: "${String(d.prompt ?? '').slice(0, 200)}". This is a canned answer from the stand-in server, streamed in small pieces so that the chat view can be looked at.`,
				tool: { id: `t_${Date.now()}`, name: 'web', input: { query: String(d.prompt ?? '') }, result: 'Three results' },
				artifacts: ['reports/q3-summary.md']
			});
			break;
		}
		case 'cancel':
			conn.send({ type: 'chat_cancelled', data: { session_id: d.session_id } });
			break;
		case 'approval_response':
		case 'ask_response':
		case 'presence':
		default:
			break;
	}
}

server.on('upgrade', (req, socket) => {
	const url = new URL(req.url ?? '/', 'http://localhost');
	const key = req.headers['sec-websocket-key'];
	if (url.pathname !== '/ws' || !key) return socket.destroy();
	const accept = createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
	socket.write(['HTTP/1.1 101 Switching Protocols', 'Upgrade: websocket', 'Connection: Upgrade', `Sec-WebSocket-Accept: ${accept}`, '', ''].join('\r\n'));
	makeConnection(socket);
});

server.listen(PORT, '127.0.0.1', () => {
	console.log(`fake backend on http://127.0.0.1:${PORT} (static ${ROOT}, scenario ${SCENARIO})`);
});
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => server.close(() => process.exit(0)));
