// The fakes of the program's remote peers (release server, realtime speech
// service), which live in C++ in tests/support: started as one program,
// orvo-test-peers, from the build folder with a script of their answers. Its
// first line gives their addresses; `received(peer)` asks its control server
// what that peer was sent. Stopped by closing its standard input when the
// test `t` ends.
//
//   const peers = await startPeers(t, { release: { version: 'v99.0.0' } });
//   startRun(t, { env: { ORVO_RELEASE_URL: peers.release } });

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { buildDir } from './orvo-process.mjs';

export function peersProgram() {
	return join(buildDir(), 'tests', 'orvo-test-peers');
}

/** The peers of `script` on loopback ports: { control, release?, vendor?, received(peer) }. */
export async function startPeers(t, script) {
	const program = peersProgram();
	if (!existsSync(program)) throw new Error(`the test peers are not built: ${program} (cmake --build <build> --target orvo-test-peers)`);
	const dir = mkdtempSync(join(tmpdir(), 'orvo-peers-'));
	const scriptPath = join(dir, 'script.json');
	writeFileSync(scriptPath, JSON.stringify(script));
	const child = spawn(program, [scriptPath], { stdio: ['pipe', 'pipe', 'pipe'] });
	let errors = '';
	child.stderr.on('data', (d) => (errors += d));
	const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
	t.after(async () => {
		child.stdin.end();
		await exited;
		rmSync(dir, { recursive: true, force: true });
	});
	const lines = createInterface({ input: child.stdout });
	const first = await Promise.race([
		new Promise((r) => lines.once('line', r)),
		exited.then((e) => {
			throw new Error(`orvo-test-peers ended (${JSON.stringify(e)}): ${errors}`);
		})
	]);
	lines.close();
	const addresses = JSON.parse(first);
	return {
		...addresses,
		/** What the peer (`release` or `vendor`) was sent so far. */
		async received(peer) {
			const r = await fetch(`${addresses.control}/${peer}`);
			if (r.status !== 200) throw new Error(`the control server answered ${r.status} for ${peer}`);
			return r.json();
		}
	};
}
