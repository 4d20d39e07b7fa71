// The run history of an agent: the filter tabs and their counts, and the run durations.

import type { WorkflowRun } from '../wire.gen';

export type RunFilter = 'all' | 'running' | 'failed';
export const RUN_FILTERS: readonly RunFilter[] = ['all', 'running', 'failed'];

const FAILED = new Set(['failed', 'error', 'cancelled', 'timeout']);
const RUNNING = new Set(['running', 'pending', 'queued', 'waiting_approval', 'paused']);

export function runMatches(run: Pick<WorkflowRun, 'status'>, filter: RunFilter): boolean {
	if (filter === 'running') return RUNNING.has(run.status);
	if (filter === 'failed') return FAILED.has(run.status);
	return true;
}

export function runCounts(runs: readonly Pick<WorkflowRun, 'status'>[]): Record<RunFilter, number> {
	return { all: runs.length, running: runs.filter((r) => runMatches(r, 'running')).length, failed: runs.filter((r) => runMatches(r, 'failed')).length };
}

/** A duration in seconds as "45s", "3m 5s" or "1h 2m". */
export function durationText(secs: number | null | undefined): string {
	if (typeof secs !== 'number' || !Number.isFinite(secs) || secs < 0) return '';
	const s = Math.round(secs);
	if (s < 60) return `${s}s`;
	if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
	return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

/** Epoch seconds or milliseconds as a local date and time. */
export function timeText(t: number | null | undefined): string {
	if (typeof t !== 'number' || !t) return '';
	return new Date(t > 1e12 ? t : t * 1000).toLocaleString();
}
