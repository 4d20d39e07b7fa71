#!/usr/bin/env node
// The chat soak (chat_soak.mjs) of two or more builds in one run, their
// rounds interleaved (A B A B ...) so that a shared machine's changing load
// falls on each alike. For each build: end ÷ start resident size (the end is
// read 3 s after the chats stop), the last reading while they ran ÷ start, the end,
// the growth after the warm-up and the chats per second, as min/median/max
// over the rounds, then each build's medians against the first one's.
//
//   SECONDS=300 ROUNDS=3 node bench/chat_soak_rounds.mjs ref/orvo build/orvo
//
// SECONDS, WARMUP, SAMPLE, SETTLE and CONCURRENCY go to every soak unchanged.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
const ROUNDS = Number(process.env.ROUNDS || 3);
const binaries = process.argv.slice(2).map((b) => resolve(b));
if (binaries.length < 1) {
	console.error('chat_soak_rounds: name the builds to compare, the reference first');
	process.exit(2);
}

// The figures of one soak's output.
function figures(text) {
	const number = (re) => {
		const m = text.match(re);
		if (!m) throw new Error(`no ${re} in the soak's output:\n${text}`);
		return Number(m[1]);
	};
	const rows = text.split('\n').filter((l) => /^ *\d+ +\d+ +\d+ +\d+ +\d+ +\d+ \|/.test(l)).map((l) => l.split(/[\s|]+/).filter(Boolean).map(Number));
	const start = number(/resident: (\d+) kB at start/);
	const end = number(/, (\d+) kB at the end/);
	const loaded = number(/resident under load: (\d+) kB/);
	return {
		ratio: end / start,
		loadedRatio: loaded / start,
		startMiB: start / 1024,
		endMiB: end / 1024,
		anonRatio: rows.length ? rows[rows.length - 1][3] / rows[0][3] : NaN,
		mibPerHour: number(/after the warm-up [^:]*: rss -?\d+ B\/chat, (-?[\d.]+) MiB\/h/),
		chatsPerSecond: number(/\(([\d.]+)\/s, \d+ clients\)/)
	};
}

const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const results = binaries.map(() => []);
const loads = [];
for (let round = 1; round <= ROUNDS; round++) {
	binaries.forEach((binary, i) => {
		const before = loadavg();
		const run = spawnSync(process.execPath, ['--experimental-websocket', join(HERE, 'chat_soak.mjs')], {
			env: { ...process.env, ORVO_BINARY: binary },
			encoding: 'utf8',
			maxBuffer: 64 * 1024 * 1024
		});
		if (run.status !== 0) throw new Error(`the soak of ${binary} failed:\n${run.stdout}\n${run.stderr}`);
		const f = figures(run.stdout);
		results[i].push(f);
		loads.push(before, loadavg());
		console.log(
			`round ${round} ${binary}: ${f.startMiB.toFixed(1)} -> ${f.endMiB.toFixed(1)} MiB (${f.ratio.toFixed(2)}x, under load ${f.loadedRatio.toFixed(2)}x, anon ${f.anonRatio.toFixed(2)}x), ` +
				`${f.mibPerHour.toFixed(1)} MiB/h after the warm-up, ${f.chatsPerSecond.toFixed(1)} chats/s; load ${before} -> ${loadavg()}`
		);
	});
}

const median = (v) => {
	const s = [...v].sort((a, b) => a - b);
	return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (v, digits) => `${Math.min(...v).toFixed(digits)}/${median(v).toFixed(digits)}/${Math.max(...v).toFixed(digits)}`;
const keys = [
	['ratio', 'end/start', 2],
	['loadedRatio', 'under load/start', 2],
	['endMiB', 'end MiB', 1],
	['mibPerHour', 'MiB/h', 1],
	['chatsPerSecond', 'chats/s', 1]
];
console.log(`min/median/max over ${ROUNDS} rounds; load (1, 5, 15 min) from ${loads[0]} to ${loads[loads.length - 1]}`);
binaries.forEach((binary, i) => {
	const cols = keys.map(([k, label, d]) => `${label} ${spread(results[i].map((r) => r[k]), d)}`);
	const against = i === 0 ? '' : '; medians ÷ the first: ' + keys.map(([k, label]) => `${label} ${(median(results[i].map((r) => r[k])) / median(results[0].map((r) => r[k]))).toFixed(2)}`).join(', ');
	console.log(`${binary}: ${cols.join(', ')}${against}`);
});
