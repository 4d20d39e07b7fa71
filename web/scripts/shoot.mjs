#!/usr/bin/env node
// Screenshots of the interface with a headless Chromium, driven over its DevTools socket.
//
//   node scripts/shoot.mjs --url URL --out FILE.png [--size 1440x900] [--dark]
//                          [--wait MS] [--step "JS expression"]... [--chromium PATH]
//
// Each --step runs in the page after the previous wait, followed by another wait.

import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const argv = process.argv.slice(2);
const opt = (name, def) => {
	const i = argv.indexOf(`--${name}`);
	return i >= 0 ? argv[i + 1] : def;
};
const steps = argv.flatMap((a, i) => (a === '--step' ? [argv[i + 1]] : []));
const url = opt('url');
const out = opt('out', 'shot.png');
const [width, height] = opt('size', '1440x900').split('x').map(Number);
const dark = argv.includes('--dark');
const wait = Number(opt('wait', '2500'));
const port = 9300 + Math.floor(Math.random() * 600);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const profile = mkdtempSync(join(tmpdir(), 'orvo-shot-'));
const chrome = spawn(opt('chromium', 'chromium'), [
	'--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
	'--disable-sync', '--no-sandbox', '--hide-scrollbars', `--user-data-dir=${profile}`, `--remote-debugging-port=${port}`,
	`--window-size=${width},${height}`, 'about:blank'
], { stdio: 'ignore' });

function wsClient(wsUrl) {
	const u = new URL(wsUrl);
	const sock = connect(Number(u.port), u.hostname);
	const key = randomBytes(16).toString('base64');
	let buf = Buffer.alloc(0);
	let upgraded = false;
	const listeners = [];
	sock.on('connect', () =>
		sock.write(`GET ${u.pathname} HTTP/1.1\r\nHost: ${u.host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`)
	);
	const ready = new Promise((resolve) => {
		sock.on('data', (chunk) => {
			buf = Buffer.concat([buf, chunk]);
			if (!upgraded) {
				const end = buf.indexOf('\r\n\r\n');
				if (end < 0) return;
				buf = buf.subarray(end + 4);
				upgraded = true;
				resolve();
			}
			for (;;) {
				if (buf.length < 2) return;
				let len = buf[1] & 0x7f;
				let off = 2;
				if (len === 126) { if (buf.length < 4) return; len = buf.readUInt16BE(2); off = 4; }
				else if (len === 127) { if (buf.length < 10) return; len = Number(buf.readBigUInt64BE(2)); off = 10; }
				if (buf.length < off + len) return;
				const text = buf.subarray(off, off + len).toString();
				buf = buf.subarray(off + len);
				for (const l of listeners) l(text);
			}
		});
	});
	return {
		ready,
		onText: (fn) => listeners.push(fn),
		send(text) {
			const payload = Buffer.from(text);
			const mask = randomBytes(4);
			const n = payload.length;
			const head = n < 126 ? Buffer.from([0x81, 0x80 | n]) : n < 65536 ? Buffer.from([0x81, 0x80 | 126, n >> 8, n & 255]) : (() => { const b = Buffer.alloc(10); b[0] = 0x81; b[1] = 0x80 | 127; b.writeBigUInt64BE(BigInt(n), 2); return b; })();
			for (let i = 0; i < n; i++) payload[i] ^= mask[i & 3];
			sock.write(Buffer.concat([head, mask, payload]));
		},
		close: () => sock.destroy()
	};
}

async function main() {
	let target;
	for (let i = 0; i < 50 && !target; i++) {
		await sleep(200);
		try {
			const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
			target = list.find((t) => t.type === 'page');
		} catch {
			/* not up yet */
		}
	}
	if (!target) throw new Error('chromium did not start');
	const ws = wsClient(target.webSocketDebuggerUrl);
	await ws.ready;
	let id = 0;
	const pending = new Map();
	ws.onText((text) => {
		const msg = JSON.parse(text);
		if (msg.id && pending.has(msg.id)) {
			pending.get(msg.id)(msg);
			pending.delete(msg.id);
		}
	});
	const call = (method, params = {}) =>
		new Promise((resolve, reject) => {
			const n = ++id;
			pending.set(n, (m) => (m.error ? reject(new Error(`${method}: ${m.error.message}`)) : resolve(m.result)));
			ws.send(JSON.stringify({ id: n, method, params }));
		});
	await call('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
	await call('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: dark ? 'dark' : 'light' }] });
	await call('Page.navigate', { url });
	await sleep(wait);
	for (const expr of steps) {
		const r = await call('Runtime.evaluate', { expression: expr, awaitPromise: true });
		if (r.exceptionDetails) console.error('step failed:', r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
		await sleep(wait);
	}
	const shot = await call('Page.captureScreenshot', { format: 'png' });
	writeFileSync(out, Buffer.from(shot.data, 'base64'));
	ws.close();
}

main()
	.then(() => console.log(out))
	.catch((e) => {
		console.error(e.message);
		process.exitCode = 1;
	})
	.finally(() => {
		chrome.kill();
		setTimeout(() => rmSync(profile, { recursive: true, force: true }), 300);
	});
