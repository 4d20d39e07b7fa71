// The schedule page's calendar: every binding of every employee, placed on the
// weekdays its cron names, and the other kinds (heartbeat, event, manual) beside it.

import { cronDays, cronTime } from './taskBuilder';

export interface ListedBinding {
	description?: string | null;
	isActive?: boolean;
	trigger?: { type?: string; cron?: string; interval?: string; schedule?: string; sources?: string[] };
}

export interface CalendarEntry {
	agentId: string;
	agentName: string;
	binding: string;
	description: string;
	active: boolean;
	kind: string;
	/** "HH:MM" of a scheduled entry, else "". */
	time: string;
	/** The weekdays of a scheduled entry, else []. */
	days: number[];
	/** The heartbeat interval, else "". */
	interval: string;
}

const pad = (n: number) => String(n).padStart(2, '0');

export function calendarEntries(agentId: string, agentName: string, workflows: Record<string, ListedBinding> | null | undefined): CalendarEntry[] {
	const out: CalendarEntry[] = [];
	for (const [binding, w] of Object.entries(workflows ?? {})) {
		const kind = w?.trigger?.type ?? 'manual';
		const cron = kind === 'schedule' ? (w.trigger?.cron ?? '') : '';
		const at = cron ? cronTime(cron) : null;
		out.push({
			agentId,
			agentName,
			binding,
			description: w?.description || binding,
			active: w?.isActive !== false,
			kind,
			time: at ? `${pad(at.hour)}:${pad(at.minute)}` : '',
			days: cron ? (cronDays(cron) ?? []) : [],
			interval: kind === 'heartbeat' ? (w.trigger?.interval ?? '') : ''
		});
	}
	return out;
}

/** The scheduled entries of one weekday, by time. */
export function entriesOn(entries: readonly CalendarEntry[], day: number): CalendarEntry[] {
	return entries.filter((e) => e.kind === 'schedule' && e.days.includes(day)).sort((a, b) => a.time.localeCompare(b.time));
}
