import { describe, expect, it } from 'vitest';
import { calendarEntries, entriesOn } from '../src/lib/pages/calendar';
import { bindingName, buildTask, cronDays, cronTime, recurrence, type TaskForm } from '../src/lib/pages/taskBuilder';

const form = (over: Partial<TaskForm>): TaskForm => ({ description: 'Water the plants', mode: 'time', time: '09:30', interval: '30m', days: [1, 3], ...over });

describe('binding name from the description', () => {
	it.each([
		['Water the plants', 'water-the-plants'],
		['  Send the   weekly report!! ', 'send-the-weekly-report'],
		['--Check #42: inbox--', 'check-42-inbox'],
		['Résumé Überblick', 'résumé-überblick'],
		['!!!', '']
	])('%j gives %j', (text, name) => {
		expect(bindingName(text)).toBe(name);
	});
});

describe('building the task', () => {
	it('"At a time" is a schedule with minute, hour and the sorted days', () => {
		const r = buildTask(form({ time: '07:05', days: [5, 1, 3, 1] }));
		expect(r).toEqual({
			ok: true,
			body: {
				bindingName: 'water-the-plants',
				triggerType: 'schedule',
				triggerConfig: { cron: '5 7 * * 1,3,5' },
				description: 'Water the plants',
				activities: [{ id: 'task', intent: 'Water the plants' }]
			}
		});
	});

	it('"On an interval" is a heartbeat and sends no days', () => {
		const r = buildTask(form({ mode: 'interval', interval: ' 2h ', days: [0, 6] }));
		expect(r.ok && r.body).toMatchObject({ triggerType: 'heartbeat', triggerConfig: { interval: '2h' } });
		expect(JSON.stringify(r)).not.toContain('cron');
	});

	it.each([
		[{ description: '   ' }, 'noDescription'],
		[{ description: '???' }, 'noName'],
		[{ days: [] }, 'noDays'],
		[{ mode: 'interval' as const, days: [] }, 'noDays'],
		[{ time: '' }, 'badTime'],
		[{ time: '24:00' }, 'badTime'],
		[{ mode: 'interval' as const, interval: ' ' }, 'noInterval']
	])('%j is refused as %s', (over, error) => {
		expect(buildTask(form(over))).toEqual({ ok: false, error });
	});
});

describe('reading a schedule back', () => {
	it.each([
		['30 9 * * 1,3', [1, 3]],
		['0 8 * * 1-5', [1, 2, 3, 4, 5]],
		['0 8 * * *', [0, 1, 2, 3, 4, 5, 6]],
		['0 8 * * 7', [0]],
		['0 8 * * MON', null],
		['0 8 * *', null]
	])('%j runs on %j', (cron, days) => {
		expect(cronDays(cron)).toEqual(days);
	});

	it('takes the time of a plain cron', () => {
		expect(cronTime('5 7 * * 1')).toEqual({ hour: 7, minute: 5 });
		expect(cronTime('*/5 * * * *')).toBeNull();
	});

	it.each([
		[[0, 1, 2, 3, 4, 5, 6], { kind: 'daily' }],
		[[5, 4, 3, 2, 1], { kind: 'weekdays' }],
		[[0, 6], { kind: 'days', days: [0, 6] }],
		[[1, 2, 3, 4, 5, 6], { kind: 'days', days: [1, 2, 3, 4, 5, 6] }]
	])('%j reads as %j', (days, r) => {
		expect(recurrence(days)).toEqual(r);
	});
});

describe('the calendar', () => {
	const entries = calendarEntries('assistant', 'Orvo', {
		late: { description: 'Late', isActive: true, trigger: { type: 'schedule', cron: '30 18 * * 1-5' } },
		early: { description: 'Early', isActive: false, trigger: { type: 'schedule', cron: '5 7 * * 1,6' } },
		beat: { description: null, trigger: { type: 'heartbeat', interval: '2h' } },
		odd: { trigger: { type: 'schedule', cron: '0 9 * * MON' } }
	});

	it('places scheduled entries on their days by time', () => {
		expect(entriesOn(entries, 1).map((e) => [e.binding, e.time, e.active])).toEqual([
			['early', '07:05', false],
			['late', '18:30', true]
		]);
		expect(entriesOn(entries, 6).map((e) => e.binding)).toEqual(['early']);
		expect(entriesOn(entries, 0)).toEqual([]);
	});

	it('keeps the other kinds off the days, with their interval and name', () => {
		const beat = entries.find((e) => e.binding === 'beat');
		expect(beat).toMatchObject({ kind: 'heartbeat', interval: '2h', description: 'beat', days: [] });
		expect(entries.find((e) => e.binding === 'odd')?.days).toEqual([]);
	});
});
