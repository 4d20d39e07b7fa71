// Starts the real program on a free loopback port with a private, temporary data
// directory, waits until GET /health answers, and stops it again (SIGTERM, then
// SIGKILL), removing the data directory.

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, openSync, closeSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, isAbsolute, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

/** The build folder the program was built in: $ORVO_BUILD_DIR (relative to the repository), else build. */
export function buildDir() {
	const dir = process.env.ORVO_BUILD_DIR || 'build';
	return isAbsolute(dir) ? dir : join(REPO_ROOT, dir);
}

/** The program: $ORVO_BINARY when set, else orvo in the build folder. */
export function programPath() {
	return process.env.ORVO_BINARY || join(buildDir(), 'orvo');
}

/** A port that was free on 127.0.0.1 a moment ago. */
export function pickFreePort() {
	return new Promise((resolvePort, reject) => {
		const srv = createServer();
		srv.once('error', reject);
		srv.listen(0, '127.0.0.1', () => {
			const { port } = /** @type {import('node:net').AddressInfo} */ (srv.address());
			srv.close(() => resolvePort(port));
		});
	});
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Programs still running when this process ends (a failed assertion, an
// interrupt) are killed with their process group.
const live = new Set();
process.on('exit', () => {
	for (const pid of live) killGroup(pid, 'SIGKILL');
});

function killGroup(pid, signal) {
	try {
		process.kill(-pid, signal);
	} catch {
		/* already gone */
	}
}

// Variables of the caller's shell that would change where or how the program listens.
const DROPPED = ['ORVO_HOST', 'ORVO_ALLOW_REMOTE', 'ORVO_LOG', 'APP_DOMAIN', 'ORVO_DATA_DIR'];

async function healthy(base) {
	try {
		const r = await fetch(base + '/health', { signal: AbortSignal.timeout(2000) });
		return r.status === 200;
	} catch {
		return false;
	}
}

/**
 * @param {{ env?: Record<string, string>, startTimeoutMs?: number, binary?: string, prepare?: (home: string) => void }} [opts]
 *   `binary`: another copy of the program to start (a test that replaces it);
 *   `prepare`: writes files into the data directory before the program starts
 */
export async function startOrvo(opts = {}) {
	const binary = opts.binary ?? programPath();
	if (!existsSync(binary)) throw new Error(`the program is not built: ${binary} (run ./dev.sh build)`);
	const home = mkdtempSync(join(tmpdir(), 'orvo-e2e-'));
	const logPath = join(home, 'program.out');
	opts.prepare?.(home);
	const startTimeout = opts.startTimeoutMs ?? 60_000;

	let child = null;
	let exited = null;
	let port = 0;
	// Another process may take the port between our check and the program's bind: try a few.
	for (let attempt = 0; attempt < 3; attempt++) {
		port = await pickFreePort();
		const env = { ...process.env };
		for (const k of DROPPED) delete env[k];
		Object.assign(env, opts.env ?? {}, { ORVO_PORT: String(port), ORVO_HOME: home, NO_COLOR: '1' });
		const out = openSync(logPath, 'a');
		child = spawn(binary, [], { env, stdio: ['ignore', out, out], detached: true });
		closeSync(out);
		const pid = child.pid;
		live.add(pid);
		exited = new Promise((r) =>
			child.once('exit', (code, signal) => {
				live.delete(pid);
				r({ code, signal });
			})
		);
		let done = false;
		exited.then(() => (done = true));
		const base = `http://127.0.0.1:${port}`;
		const deadline = Date.now() + startTimeout;
		while (!done && Date.now() < deadline) {
			if (await healthy(base)) {
				return makeHandle(child, exited, () => done, base, port, home, logPath);
			}
			await sleep(100);
		}
		if (!done) {
			killGroup(child.pid, 'SIGKILL');
			await exited;
			rmSync(home, { recursive: true, force: true });
			throw new Error(`no answer on /health within ${startTimeout} ms:\n${readLog(logPath)}`);
		}
	}
	const output = readLog(logPath);
	rmSync(home, { recursive: true, force: true });
	throw new Error(`the program exited during start-up:\n${output}`);
}

function readLog(path) {
	try {
		return readFileSync(path, 'utf8');
	} catch {
		return '';
	}
}

function makeHandle(child, exited, isDone, base, port, home, logPath) {
	return {
		base,
		port,
		home,
		output: () => readLog(logPath),
		/** Stops the program and removes its data directory; the exit as { code, signal }. */
		async stop(graceMs = 10_000) {
			let result = null;
			if (!isDone()) {
				child.kill('SIGTERM');
				const timer = new Promise((r) => setTimeout(() => r(null), graceMs));
				result = await Promise.race([exited, timer]);
				if (!result) {
					killGroup(child.pid, 'SIGKILL');
					result = await exited;
				}
			} else {
				result = await exited;
			}
			rmSync(home, { recursive: true, force: true });
			return result;
		}
	};
}
