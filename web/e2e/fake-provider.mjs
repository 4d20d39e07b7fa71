// A small OpenAI-compatible model service on a loopback port, for the browser test.
//
// POST {base}/chat/completions answers the way the real service does: with
// "stream": true, server-sent events ("data: {chunk}" lines, a chunk with the
// finish reason, a usage chunk, then "data: [DONE]"); otherwise one JSON
// completion. GET {base}/models lists the one model. Like most local
// services it sends no CORS headers, so no web page can read it: only the
// program can.
//
// A scripted answer is given for the request whose last user message contains
// its `match` text. It can be held after its second part until the test calls
// `release()`, so a test can look at a half-streamed answer without sleeping.
// An answer can be `cut`: the connection is dropped after its parts, with no
// finish and no "[DONE]", as a service whose stream breaks off. An answer
// can carry `toolCalls` ({ name, arguments }) after its parts, ending with
// the finish reason "tool_calls".
// Every other request (titles, summaries) gets a short plain answer at once.
// The program's side calls whose prompts quote the user's words (the
// objective classifier at the start of every run, the chat title after it,
// the summary after each tool batch, the judge of whether a finished answer
// left work undone) never take a scripted answer; their requests are marked
// `side`.

import { createServer } from 'node:http';
import { randomUUID } from 'node:crypto';

export const FAKE_MODEL = 'fake-chat-1';
const PACE_MS = 40;

// The last user message a person wrote: reminders the program adds after
// the conversation are not one.
function lastUserText(body) {
	const messages = Array.isArray(body?.messages) ? body.messages : [];
	for (let i = messages.length - 1; i >= 0; i--) {
		const m = messages[i];
		if (m?.role !== 'user') continue;
		if (typeof m.content === 'string' && m.content.startsWith('<system-reminder>')) continue;
		if (typeof m.content === 'string') return m.content;
		if (Array.isArray(m.content)) return m.content.map((p) => (typeof p?.text === 'string' ? p.text : '')).join('');
		return '';
	}
	return '';
}

const SIDE_CALL_OPENINGS = [
	'You judge whether an AI assistant finished its turn',
	'You are classifying whether a user has started a NEW task',
	'Generate a 3-7 word title for this conversation.',
	'Generate a single concise sentence (past tense, max 80 chars) describing what these tool operations'
];

function isSideCall(body) {
	const messages = Array.isArray(body?.messages) ? body.messages : [];
	return messages.some((m) => typeof m?.content === 'string' && SIDE_CALL_OPENINGS.some((opening) => m.content.startsWith(opening)));
}

function chunk(id, model, delta, finishReason = null) {
	return {
		id,
		object: 'chat.completion.chunk',
		created: Math.floor(Date.now() / 1000),
		model,
		choices: [{ index: 0, delta, finish_reason: finishReason }]
	};
}

/**
 * @param {{ apiKey: string, keyless?: boolean }} opts  `keyless`: answers without a key, as a service on this computer does
 * @returns {Promise<{
 *   baseUrl: string,
 *   requests: { method: string, path: string, authorization: string | undefined, body: any, lastUser: string, scripted: boolean, side: boolean }[],
 *   script: (s: { match: string, parts: string[], hold?: boolean, cut?: boolean, toolCalls?: { name: string, arguments: object }[] }) => { release: () => void, served: Promise<void>, done: Promise<void> },
 *   close: () => Promise<void>
 * }>}
 */
export async function startFakeProvider(opts) {
	const requests = [];
	const scripts = [];
	const open = new Set();

	const server = createServer(async (req, res) => {
		const chunks = [];
		for await (const c of req) chunks.push(c);
		const raw = Buffer.concat(chunks).toString('utf8');
		const url = new URL(req.url ?? '/', 'http://127.0.0.1');
		let body = null;
		try {
			body = raw ? JSON.parse(raw) : null;
		} catch {
			body = null;
		}
		const entry = {
			method: req.method,
			path: url.pathname,
			authorization: req.headers.authorization,
			body,
			lastUser: lastUserText(body),
			scripted: false,
			side: isSideCall(body),
			origin: req.headers.origin
		};
		requests.push(entry);

		if (!opts.keyless && req.headers.authorization !== `Bearer ${opts.apiKey}`) {
			res.writeHead(401, { 'content-type': 'application/json' });
			res.end(JSON.stringify({ error: { message: 'Incorrect API key provided', type: 'invalid_request_error', code: 'invalid_api_key' } }));
			return;
		}
		if (req.method === 'GET' && url.pathname.endsWith('/models')) {
			res.writeHead(200, { 'content-type': 'application/json' });
			res.end(JSON.stringify({ object: 'list', data: [{ id: FAKE_MODEL, object: 'model', owned_by: 'fake' }] }));
			return;
		}
		if (req.method !== 'POST' || !url.pathname.endsWith('/chat/completions') || !body) {
			res.writeHead(404, { 'content-type': 'application/json' });
			res.end(JSON.stringify({ error: { message: 'not found' } }));
			return;
		}

		const model = typeof body.model === 'string' && body.model ? body.model : FAKE_MODEL;
		const id = 'chatcmpl-' + randomUUID();
		const scripted = entry.side ? undefined : scripts.find((s) => !s.used && entry.lastUser.includes(s.match));
		if (scripted) scripted.used = true;
		entry.scripted = !!scripted;
		// Side answers carry Markdown, as models' chat titles often do.
		const parts = scripted ? scripted.parts : ['**Fake title**'];
		const usage = { prompt_tokens: 12, completion_tokens: parts.length, total_tokens: 12 + parts.length };

		if (!body.stream) {
			res.writeHead(200, { 'content-type': 'application/json' });
			res.end(
				JSON.stringify({
					id,
					object: 'chat.completion',
					created: Math.floor(Date.now() / 1000),
					model,
					choices: [{ index: 0, message: { role: 'assistant', content: parts.join('') }, finish_reason: 'stop' }],
					usage
				})
			);
			scripted?.onServed();
			scripted?.onDone();
			return;
		}

		res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
		open.add(res);
		res.on('close', () => open.delete(res));
		const event = (obj) => res.write(`data: ${JSON.stringify(obj)}\n\n`);
		event(chunk(id, model, { role: 'assistant', content: '' }));
		// The first two parts come apart, like tokens of a real model; a server
		// that passes text on at a limited rate has had time to pass the first one
		// on by the time the second arrives. A held answer stops after them.
		const [first, second, ...rest] = parts;
		event(chunk(id, model, { content: first }));
		if (second !== undefined) {
			await new Promise((r) => setTimeout(r, PACE_MS));
			event(chunk(id, model, { content: second }));
		}
		scripted?.onServed();
		if (scripted?.hold) await scripted.released;
		for (const p of rest) event(chunk(id, model, { content: p }));
		if (scripted?.cut) {
			// Let the parts reach the program before the connection drops.
			await new Promise((r) => setTimeout(r, PACE_MS));
			res.destroy();
			scripted.onDone();
			return;
		}
		const calls = scripted?.toolCalls ?? [];
		calls.forEach((c, index) =>
			event(
				chunk(id, model, {
					tool_calls: [{ index, id: `call-${index}-${randomUUID()}`, type: 'function', function: { name: c.name, arguments: JSON.stringify(c.arguments) } }]
				})
			)
		);
		event(chunk(id, model, {}, calls.length ? 'tool_calls' : 'stop'));
		res.write(`data: ${JSON.stringify({ id, object: 'chat.completion.chunk', created: Math.floor(Date.now() / 1000), model, choices: [], usage })}\n\n`);
		res.write('data: [DONE]\n\n');
		res.end();
		scripted?.onDone();
	});

	await new Promise((resolve, reject) => {
		server.once('error', reject);
		server.listen(0, '127.0.0.1', resolve);
	});
	const { port } = /** @type {import('node:net').AddressInfo} */ (server.address());

	return {
		baseUrl: `http://127.0.0.1:${port}/v1`,
		requests,
		script({ match, parts, hold = false, cut = false, toolCalls = undefined }) {
			let release = () => {};
			let onServed = () => {};
			let onDone = () => {};
			const released = new Promise((r) => (release = r));
			const served = new Promise((r) => (onServed = r));
			const done = new Promise((r) => (onDone = r));
			scripts.push({ match, parts, hold, cut, toolCalls, used: false, released, release, onServed, onDone });
			return { release, served, done };
		},
		async close() {
			for (const s of scripts) s.release();
			for (const res of open) res.destroy();
			await new Promise((r) => server.close(() => r()));
		}
	};
}
