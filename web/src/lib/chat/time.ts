import { CLOCK_FORMAT, earlyClock } from '../early';

/** Elapsed run time: "42s" under a minute, else "3m 5s". */
export function formatDuration(ms: number): string {
	const total = Math.max(0, Math.floor(ms / 1000));
	if (total >= 60) return `${Math.floor(total / 60)}m ${total % 60}s`;
	return `${total}s`;
}

/** A createdAt value: seconds when below 10^12, else milliseconds. */
export function createdAtMs(v: unknown): number | null {
	if (typeof v !== 'number' || !isFinite(v)) return null;
	return v < 1e12 ? v * 1000 : v;
}

// One formatter for every message. The page's first date formatter costs tens
// of milliseconds (the locale and time zone data are read then), so the page
// shell readies that data while the code loads (in a worker, or by making the
// formatter itself: earlyClock), else the interface makes it while its first
// requests are out (warmClock), not when the first chat is shown.
let clock: Intl.DateTimeFormat | null = null;

export function timeOfDay(ms: number): string {
	clock ??= earlyClock() ?? new Intl.DateTimeFormat([], CLOCK_FORMAT);
	return clock.format(new Date(ms));
}

export function warmClock(): void {
	timeOfDay(0);
}

/** The new-chat greeting key by the hour of the day. */
export function greetingKey(hour: number): 'greeting.morning' | 'greeting.afternoon' | 'greeting.evening' {
	if (hour < 12) return 'greeting.morning';
	if (hour < 17) return 'greeting.afternoon';
	return 'greeting.evening';
}

/** A turn silent for this long is shown as waiting for the model. */
export const MODEL_WAIT_MS = 15_000;

/** How long the running turn has been silent, once that is at least MODEL_WAIT_MS; else null. */
export function modelSilence(isLoading: boolean, lastEventAt: number | null, now: number): number | null {
	if (!isLoading || lastEventAt === null) return null;
	const silent = now - lastEventAt;
	return silent >= MODEL_WAIT_MS ? silent : null;
}
