import { describe, expect, it } from 'vitest';
import { chainConnections, chainOrder, draftCalls, draftOf, type Draft, type DraftWorkflow } from '../src/lib/workflows/draft';
import { applyOps, readOps, stripOps, type WorkflowOp } from '../src/lib/workflows/ops';

const wf = (ids: string[], more: Partial<DraftWorkflow> = {}): DraftWorkflow => ({
	trigger: { type: 'manual' },
	description: '',
	activities: ids.map((id) => ({ id, type: 'custom', intent: `do ${id}` })),
	connections: [],
	emit: null,
	...more
});

describe('the edits block of an answer', () => {
	const answer = 'I added a step.\n\n```workflow-ops\n{"ops":[{"op":"remove_activity","workflow":"w","id":"a"}]}\n```\n\nAnything else?';

	it('is taken out of the text the user reads, also while it streams in', () => {
		expect(stripOps(answer)).toBe('I added a step.\n\nAnything else?');
		expect(stripOps('Working on it.\n```workflow-ops\n{"ops":[{"op"')).toBe('Working on it.');
		expect(stripOps('No edits here, just ```code```.')).toBe('No edits here, just ```code```.');
	});

	it.each([
		[answer, { ok: true, ops: [{ op: 'remove_activity', workflow: 'w', id: 'a' }] }],
		['```workflow-ops\n{"ops":[{"op"', null],
		['a\n```workflow-ops\n{"ops":[{"op":"x"}]}\n```\nb\n```workflow-ops\n{"ops":[{"op":"y"}]}\n```', { ok: true, ops: [{ op: 'x' }, { op: 'y' }] }],
		['plain prose', null],
		['```workflow-ops\n{"ops": 3}\n```', { ok: false, error: 'the edits carry no "ops" list' }],
		['```workflow-ops\n{"ops": [{"workflow":"w"}]}\n```', { ok: false, error: 'an edit has no "op"' }]
	])('reads %j', (text, want) => {
		expect(readOps(text)).toEqual(want);
	});

	it('names a block that is not JSON', () => {
		const r = readOps('```workflow-ops\n{ops: [}\n```');
		expect(r && !r.ok && r.error).toMatch(/^the edits are not JSON/);
	});
});

describe('applying edits', () => {
	const draft: Draft = { triage: wf(['classify']), brief: wf(['gather', 'write']) };

	it('makes the example batch of the builder into a connected graph', () => {
		const ops: WorkflowOp[] = [
			{
				op: 'add_activity',
				workflow: 'triage',
				activity: { id: 'urgent-check', type: 'condition', params: { expression: 'subject contains urgent', mode: 'contains' } },
				after: 'classify'
			},
			{ op: 'add_activity', workflow: 'triage', activity: { id: 'ping-owner', type: 'notify', intent: 'Notify the owner' }, after: null },
			{ op: 'connect', workflow: 'triage', from: 'urgent-check', to: 'ping-owner', label: 'True' }
		];
		const r = applyOps(draft, ops);
		expect(r.ok).toBe(true);
		if (!r.ok) return;
		expect(r.draft.triage.activities.map((a) => a.id)).toEqual(['classify', 'urgent-check', 'ping-owner']);
		expect(r.draft.triage.connections).toEqual([
			{ from: '__trigger__', to: 'classify' },
			{ from: 'classify', to: 'urgent-check' },
			{ from: 'urgent-check', to: 'ping-owner', label: 'True' }
		]);
		expect(draft.triage.activities).toHaveLength(1);
	});

	it.each<[string, WorkflowOp[], (d: Draft) => unknown, unknown]>([
		[
			'inserts a step at the start',
			[{ op: 'add_activity', workflow: 'brief', activity: { id: 'plan' }, after: '__trigger__' }],
			(d) => d.brief.activities.map((a) => a.id),
			['plan', 'gather', 'write']
		],
		[
			'changes a step and keeps its other members',
			[{ op: 'update_activity', workflow: 'brief', id: 'write', set: { intent: 'Write it short' } }],
			(d) => d.brief.activities[1],
			{ id: 'write', type: 'custom', intent: 'Write it short' }
		],
		[
			'renames a step in its connections',
			[
				{ op: 'connect', workflow: 'brief', from: 'write', to: '__emit__' },
				{ op: 'update_activity', workflow: 'brief', id: 'write', set: { id: 'compose' } }
			],
			(d) => d.brief.connections.map((c) => `${c.from}>${c.to}`),
			['__trigger__>gather', 'gather>compose', 'compose>__emit__']
		],
		[
			'removes a step and joins what was around it',
			[
				{ op: 'connect', workflow: 'brief', from: 'write', to: '__emit__' },
				{ op: 'remove_activity', workflow: 'brief', id: 'write' }
			],
			(d) => d.brief.connections.map((c) => `${c.from}>${c.to}`),
			['__trigger__>gather', 'gather>__emit__']
		],
		[
			'sets a trigger, its event read as a source',
			[{ op: 'set_trigger', workflow: 'brief', trigger: { type: 'event', event: 'mail.received' } }],
			(d) => d.brief.trigger,
			{ type: 'event', sources: ['mail.received'] }
		],
		[
			'renames, creates and deletes workflows',
			[
				{ op: 'rename_workflow', from: 'brief', to: 'digest' },
				{ op: 'create_workflow', name: 'fresh' },
				{ op: 'delete_workflow', workflow: 'triage' }
			],
			(d) => Object.keys(d).sort(),
			['digest', 'fresh']
		],
		[
			'sets and clears the event announced',
			[
				{ op: 'set_emit', workflow: 'brief', emit: 'brief.done' },
				{ op: 'set_description', workflow: 'brief', description: 'Morning' }
			],
			(d) => [d.brief.emit, d.brief.description],
			['brief.done', 'Morning']
		]
	])('%s', (_name, ops, pick, want) => {
		const r = applyOps(draft, ops);
		expect(r.ok).toBe(true);
		if (r.ok) expect(pick(r.draft)).toEqual(want);
	});

	it.each<[WorkflowOp[], string]>([
		[[{ op: 'remove_activity', workflow: 'nope', id: 'a' }], 'there is no workflow “nope”'],
		[[{ op: 'remove_activity', workflow: 'brief', id: 'missing' }], 'brief has no step “missing”'],
		[[{ op: 'add_activity', workflow: 'brief', activity: { id: 'gather' }, after: null }], 'brief already has a step “gather”'],
		[[{ op: 'connect', workflow: 'brief', from: 'gather', to: 'elsewhere' }], 'brief has no step “elsewhere”'],
		[[{ op: 'create_workflow', name: 'brief' }], 'there is already a workflow “brief”'],
		[[{ op: 'explode', workflow: 'brief' }], 'unknown edit “explode”'],
		// A later failure leaves nothing of the earlier edits.
		[
			[
				{ op: 'set_description', workflow: 'brief', description: 'x' },
				{ op: 'delete_workflow', workflow: 'gone' }
			],
			'there is no workflow “gone”'
		]
	])('refuses %j', (ops, error) => {
		expect(applyOps(draft, ops)).toEqual({ ok: false, error });
		expect(draft.brief.description).toBe('');
	});
});

describe('the order of steps', () => {
	it.each<[string, DraftWorkflow, string[] | null]>([
		['steps without connections run in their order', wf(['a', 'b']), ['a', 'b']],
		[
			'a plain line runs in its own order',
			wf(['a', 'b'], {
				connections: [
					{ from: '__trigger__', to: 'b' },
					{ from: 'b', to: 'a' },
					{ from: 'a', to: '__emit__' }
				]
			}),
			['b', 'a']
		],
		[
			'a branch has no single order',
			wf(['a', 'b', 'c'], {
				connections: [
					{ from: '__trigger__', to: 'a' },
					{ from: 'a', to: 'b' },
					{ from: 'a', to: 'c' }
				]
			}),
			null
		],
		[
			'a labelled edge has none either',
			wf(['a', 'b'], {
				connections: [
					{ from: '__trigger__', to: 'a' },
					{ from: 'a', to: 'b', label: 'True' }
				]
			}),
			null
		],
		['a step off the line has none', wf(['a', 'b'], { connections: [{ from: '__trigger__', to: 'a' }] }), null]
	])('%s', (_name, w, want) => {
		expect(chainOrder(w)?.map((a) => a.id) ?? null).toEqual(want);
	});

	it('writes a line through the steps', () => {
		expect(chainConnections([{ id: 'x' }, { id: 'y' }], true)).toEqual([
			{ from: '__trigger__', to: 'x' },
			{ from: 'x', to: 'y' },
			{ from: 'y', to: '__emit__' }
		]);
	});
});

describe('saving a draft', () => {
	const listed = draftOf({
		count: 2,
		workflows: {
			brief: {
				trigger: { type: 'schedule', cron: '0 9 * * *', schedule: '9:00 AM daily' } as { type: string },
				description: 'Morning',
				isActive: true,
				lastFired: null,
				emit: null,
				activities: [{ id: 'a', intent: 'x' }],
				connections: null
			},
			old: { trigger: { type: 'manual' }, description: null, isActive: false, lastFired: null, emit: null, activities: null, connections: null }
		}
	});

	it('makes only the calls that change something, deletions first', () => {
		const after: Draft = { brief: { ...listed.brief, description: 'Evening' }, fresh: wf(['n']) };
		expect(draftCalls(listed, after)).toEqual([
			{ kind: 'delete', name: 'old' },
			{
				kind: 'update',
				name: 'brief',
				body: {
					triggerType: 'schedule',
					triggerConfig: { cron: '0 9 * * *' },
					description: 'Evening',
					activities: [{ id: 'a', intent: 'x' }],
					connections: [],
					emit: null
				}
			},
			{
				kind: 'create',
				name: 'fresh',
				body: {
					bindingName: 'fresh',
					triggerType: 'manual',
					triggerConfig: {},
					description: '',
					activities: [{ id: 'n', type: 'custom', intent: 'do n' }],
					connections: []
				}
			}
		]);
		expect(draftCalls(listed, listed)).toEqual([]);
	});
});

describe('answers of any shape', () => {
	// A small seeded generator: the same cases on every run.
	let seed = 0x2545f491;
	const rand = (n: number) => {
		seed = (seed * 1103515245 + 12345) >>> 0;
		return seed % n;
	};
	const pieces = [
		'```workflow-ops\n',
		'```',
		'{"ops":[',
		']}',
		'{"op":"add_activity","workflow":"w","activity":{"id":"x"},"after":"a"}',
		'{"op":"connect","workflow":"w","from":"a","to":"__emit__"}',
		'{"op":"remove_activity","workflow":"w","id":"a"}',
		'{"op":"rename_workflow","from":"w","to":"v"}',
		',',
		'null',
		'"',
		'\n',
		'prose ',
		'{',
		'}'
	];

	it('never throws, and a refused batch leaves the draft as it was', () => {
		const draft: Draft = { w: wf(['a', 'b']) };
		const before = JSON.stringify(draft);
		for (let i = 0; i < 3000; i++) {
			let text = '';
			for (let n = rand(12); n >= 0; n--) text += pieces[rand(pieces.length)];
			expect(stripOps(text)).not.toContain('```workflow-ops');
			const block = readOps(text);
			if (block?.ok) applyOps(draft, block.ops);
			expect(JSON.stringify(draft)).toBe(before);
		}
	});
});
