// The "Schedule a Task" builder: from the form's choices to the body of
// POST /agents/{id}/workflows, and a binding's days back to a readable recurrence.

export const WEEKDAYS = [0, 1, 2, 3, 4, 5, 6] as const;
export const WORKDAYS = [1, 2, 3, 4, 5] as const;

export type TaskMode = 'time' | 'interval';

export interface TaskForm {
	description: string;
	mode: TaskMode;
	/** "HH:MM" from an input of type time. */
	time: string;
	/** A heartbeat interval such as "30m" or "2h". */
	interval: string;
	/** Weekday numbers, Sunday 0 to Saturday 6. */
	days: number[];
}

export interface BindingBody {
	bindingName: string;
	triggerType: 'schedule' | 'heartbeat';
	triggerConfig: { cron: string } | { interval: string };
	description: string;
	/** The one step the task runs: the agent does what the description asks. */
	activities: { id: string; intent: string }[];
}

export type TaskBuildError = 'noDescription' | 'noName' | 'noDays' | 'badTime' | 'noInterval';

/** The description in small letters, every run of non-alphanumerics as "-", no "-" at either end. */
export function bindingName(description: string): string {
	return description
		.toLowerCase()
		.replace(/[^\p{L}\p{N}]+/gu, '-')
		.replace(/^-+|-+$/g, '');
}

/** Distinct weekday numbers within 0-6, ascending. */
export function sortedDays(days: readonly number[]): number[] {
	return [...new Set(days)].filter((d) => Number.isInteger(d) && d >= 0 && d <= 6).sort((a, b) => a - b);
}

function parseTime(time: string): { hour: number; minute: number } | null {
	const m = /^(\d{1,2}):(\d{2})$/.exec(time.trim());
	if (!m) return null;
	const hour = Number(m[1]);
	const minute = Number(m[2]);
	if (hour > 23 || minute > 59) return null;
	return { hour, minute };
}

const steps = (description: string) => [{ id: 'task', intent: description }];

export function buildTask(form: TaskForm): { ok: true; body: BindingBody } | { ok: false; error: TaskBuildError } {
	const description = form.description.trim();
	if (!description) return { ok: false, error: 'noDescription' };
	const name = bindingName(description);
	if (!name) return { ok: false, error: 'noName' };
	const days = sortedDays(form.days);
	if (days.length === 0) return { ok: false, error: 'noDays' };
	if (form.mode === 'time') {
		const at = parseTime(form.time);
		if (!at) return { ok: false, error: 'badTime' };
		const cron = `${at.minute} ${at.hour} * * ${days.join(',')}`;
		return { ok: true, body: { bindingName: name, triggerType: 'schedule', triggerConfig: { cron }, description, activities: steps(description) } };
	}
	const interval = form.interval.trim();
	if (!interval) return { ok: false, error: 'noInterval' };
	return { ok: true, body: { bindingName: name, triggerType: 'heartbeat', triggerConfig: { interval }, description, activities: steps(description) } };
}

/** The days field of a five-field cron ("1-5", "0,6", "*"), or null when it names no plain weekdays. */
export function cronDays(cron: string): number[] | null {
	const fields = cron.trim().split(/\s+/);
	if (fields.length !== 5) return null;
	const field = fields[4];
	if (field === '*' || field === '?') return [...WEEKDAYS];
	const out: number[] = [];
	for (const part of field.split(',')) {
		const range = /^(\d)(?:-(\d))?$/.exec(part);
		if (!range) return null;
		const from = Number(range[1]);
		const to = range[2] === undefined ? from : Number(range[2]);
		if (from > 7 || to > 7 || to < from) return null;
		for (let d = from; d <= to; d++) out.push(d % 7);
	}
	return sortedDays(out);
}

/** The hour and minute of a five-field cron with plain numbers there, else null. */
export function cronTime(cron: string): { hour: number; minute: number } | null {
	const fields = cron.trim().split(/\s+/);
	if (fields.length !== 5 || !/^\d+$/.test(fields[0]) || !/^\d+$/.test(fields[1])) return null;
	return { minute: Number(fields[0]), hour: Number(fields[1]) };
}

export type Recurrence = { kind: 'daily' } | { kind: 'weekdays' } | { kind: 'days'; days: number[] };

/** All seven days read "daily", Monday to Friday "weekdays", anything else lists its days. */
export function recurrence(days: readonly number[]): Recurrence {
	const d = sortedDays(days);
	if (d.length === 7) return { kind: 'daily' };
	if (d.length === WORKDAYS.length && d.every((x, i) => x === WORKDAYS[i])) return { kind: 'weekdays' };
	return { kind: 'days', days: d };
}
