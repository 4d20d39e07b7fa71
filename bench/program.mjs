// The built program started headless for a bench script: a free loopback
// port, its own home folder, its output in a log file there, the answer of
// /health awaited; and its stop (TERM, then KILL after a grace period).
import { spawn } from 'node:child_process';
import { closeSync, openSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
	return new Promise((res, rej) => {
		const s = createServer();
		s.once('error', rej);
		s.listen(0, '127.0.0.1', () => {
			const { port } = s.address();
			s.close(() => res(port));
		});
	});
}

// `argv`: the binary, or a wrapper's command line ending with it.
export async function startProgram(argv, home, { log = 'bench.log', tries = 600 } = {}) {
	const port = await freePort();
	const env = { ...process.env, ORVO_PORT: String(port), ORVO_HOME: home, NO_COLOR: '1' };
	for (const k of ['DISPLAY', 'WAYLAND_DISPLAY', 'ORVO_HOST', 'ORVO_ALLOW_REMOTE', 'ORVO_DATA_DIR']) delete env[k];
	const out = openSync(join(home, log), 'a');
	const child = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', out, out] });
	closeSync(out);
	const base = `http://127.0.0.1:${port}`;
	for (let i = 0; i < tries; i++) {
		if (child.exitCode !== null) throw new Error(`the program exited (${child.exitCode}); see ${home}/${log}`);
		try {
			if ((await fetch(base + '/health')).status === 200) return { child, base, port, home };
		} catch {
			/* not yet */
		}
		await sleep(50);
	}
	child.kill('SIGKILL');
	throw new Error('no answer from /health');
}

// `also`: a process to tell as well (the program itself under a wrapper).
export async function stopProgram(p, { graceMs = 15000, also = null } = {}) {
	if (p.child.exitCode !== null) return;
	const done = new Promise((r) => p.child.once('exit', r));
	if (also && also !== p.child.pid) {
		try {
			process.kill(also, 'SIGTERM');
		} catch {
			/* gone */
		}
	}
	p.child.kill('SIGTERM');
	const t = setTimeout(() => p.child.kill('SIGKILL'), graceMs);
	await done;
	clearTimeout(t);
}
