// The workflow builder's proposed edits: the one "workflow-ops" block of an
// answer, read, taken out of the text the user reads, described in words and
// applied to a draft as one batch (all of it, or nothing when one edit names
// something the draft does not have).

import {
	END,
	START,
	chainConnections,
	emptyWorkflow,
	type Draft,
	type DraftActivity,
	type DraftConnection,
	type DraftTrigger,
	type DraftWorkflow
} from './draft';

export type WorkflowOp = Record<string, unknown> & { op: string };

const OPEN = '```workflow-ops';

/** Each edits block of a text: its content, and whether its closing fence has come. */
function blocks(text: string): { start: number; end: number; body: string; closed: boolean }[] {
	const out = [];
	let from = 0;
	for (;;) {
		const start = text.indexOf(OPEN, from);
		if (start < 0) return out;
		const line = text.indexOf('\n', start);
		const bodyAt = line < 0 ? text.length : line + 1;
		const close = text.indexOf('```', bodyAt);
		const end = close < 0 ? text.length : close + 3;
		out.push({ start, end, body: text.slice(bodyAt, close < 0 ? text.length : close), closed: close >= 0 });
		from = end;
	}
}

/** The answer's text without its edits blocks (also while one is still streaming in). */
export function stripOps(text: string): string {
	let out = '';
	let at = 0;
	for (const b of blocks(text)) {
		out += text.slice(at, b.start);
		at = b.end;
	}
	if (at === 0) return text;
	return (out + text.slice(at)).replace(/\n{3,}/g, '\n\n').trim();
}

export type OpsBlock = { ok: true; ops: WorkflowOp[] } | { ok: false; error: string } | null;

/** The edits an answer proposes (of every block, in order): null until a block is finished; a block that is not {"ops": [...]} is an error. */
export function readOps(text: string): OpsBlock {
	const found = blocks(text);
	if (!found.length || found.some((b) => !b.closed)) return null;
	const all: WorkflowOp[] = [];
	for (const b of found) {
		let parsed: unknown;
		try {
			parsed = JSON.parse(b.body);
		} catch (e) {
			return { ok: false, error: `the edits are not JSON: ${(e as Error).message}` };
		}
		const ops = (parsed as { ops?: unknown } | null)?.ops;
		if (!Array.isArray(ops)) return { ok: false, error: 'the edits carry no "ops" list' };
		for (const op of ops) {
			if (!op || typeof op !== 'object' || typeof (op as { op?: unknown }).op !== 'string') return { ok: false, error: 'an edit has no "op"' };
			all.push(op as WorkflowOp);
		}
	}
	return { ok: true, ops: all };
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** One edit in words, for the user to confirm. */
export function describeOp(op: WorkflowOp): string {
	const wf = str(op.workflow);
	const act = (op.activity ?? {}) as Record<string, unknown>;
	switch (op.op) {
		case 'add_activity': {
			const where = op.after === START ? ' at the start' : typeof op.after === 'string' ? ` after “${op.after}”` : '';
			const what = str(act.intent) || str(act.type);
			return `Add the step “${str(act.id)}”${what ? ` (${what})` : ''} to ${wf}${where}`;
		}
		case 'update_activity':
			return `Change ${Object.keys((op.set ?? {}) as object).join(', ') || 'nothing'} of the step “${str(op.id)}” in ${wf}`;
		case 'remove_activity':
			return `Remove the step “${str(op.id)}” from ${wf}`;
		case 'connect':
			return `Connect “${str(op.from)}” to “${str(op.to)}”${op.label ? ` on “${str(op.label)}”` : ''} in ${wf}`;
		case 'disconnect':
			return `Disconnect “${str(op.from)}” from “${str(op.to)}” in ${wf}`;
		case 'set_trigger': {
			const tr = (op.trigger ?? {}) as Record<string, unknown>;
			const detail = str(tr.cron) || str(tr.interval) || str(tr.event) || str(tr.schedule);
			return `Start ${wf} on “${str(tr.type)}”${detail ? ` (${detail})` : ''}`;
		}
		case 'set_emit':
			return op.emit ? `Let ${wf} announce “${str(op.emit)}”` : `Let ${wf} announce nothing`;
		case 'set_description':
			return `Describe ${wf} as “${str(op.description)}”`;
		case 'create_workflow':
			return `Create the workflow ${str(op.name)}`;
		case 'delete_workflow':
			return `Delete the workflow ${wf}`;
		case 'rename_workflow':
			return `Rename the workflow ${str(op.from)} to ${str(op.to)}`;
		default:
			return `Unknown edit “${op.op}”`;
	}
}

class OpError extends Error {}

const fail = (m: string): never => {
	throw new OpError(m);
};

function workflowNamed(draft: Draft, name: unknown): DraftWorkflow {
	if (typeof name !== 'string' || !(name in draft)) fail(`there is no workflow “${String(name)}”`);
	return draft[name as string];
}

function activityAt(w: DraftWorkflow, name: string, id: unknown): number {
	const at = typeof id === 'string' ? w.activities.findIndex((a) => a.id === id) : -1;
	if (at < 0) fail(`${name} has no step “${String(id)}”`);
	return at;
}

const node = (w: DraftWorkflow, name: string, id: unknown, end: string) => {
	if (id === end) return end;
	return w.activities[activityAt(w, name, id)].id;
};

/** Before its first connection, a workflow's steps run in their order: that line is made explicit first. */
function explicit(w: DraftWorkflow) {
	if (!w.connections.length && w.activities.length) w.connections = chainConnections(w.activities, false);
}

function withLabel(c: DraftConnection, label: unknown): DraftConnection {
	return typeof label === 'string' && label ? { ...c, label } : c;
}

function addActivity(w: DraftWorkflow, name: string, op: WorkflowOp) {
	const a = op.activity as DraftActivity | undefined;
	if (!a || typeof a !== 'object' || typeof a.id !== 'string' || !a.id) fail(`a new step of ${name} has no id`);
	const activity = { ...(a as DraftActivity) };
	if (w.activities.some((x) => x.id === activity.id)) fail(`${name} already has a step “${activity.id}”`);
	const after = op.after;
	if (after === null || after === undefined) {
		w.activities.push(activity);
		return;
	}
	const index = after === START ? -1 : activityAt(w, name, after);
	w.activities.splice(index + 1, 0, activity);
	if (!w.connections.length) return;
	// In a connected workflow the step goes between `after` and what followed it (on the branch named).
	const from = after === START ? START : (after as string);
	const label = typeof op.branchLabel === 'string' && op.branchLabel ? op.branchLabel : undefined;
	const moved = w.connections.filter((c) => c.from === from && c.label === label);
	w.connections = w.connections.filter((c) => !moved.includes(c));
	w.connections.push(withLabel({ from, to: activity.id }, label));
	for (const c of moved) w.connections.push({ from: activity.id, to: c.to });
}

function updateActivity(w: DraftWorkflow, name: string, op: WorkflowOp) {
	const at = activityAt(w, name, op.id);
	const set = op.set;
	if (!set || typeof set !== 'object' || Array.isArray(set)) fail(`the change of “${String(op.id)}” gives no members`);
	const next = { ...w.activities[at], ...(set as Record<string, unknown>) } as DraftActivity;
	if (typeof next.id !== 'string' || !next.id) fail(`the step “${String(op.id)}” would lose its id`);
	const old = w.activities[at].id;
	if (next.id !== old) {
		if (w.activities.some((x) => x.id === next.id)) fail(`${name} already has a step “${next.id}”`);
		w.connections = w.connections.map((c) => ({ ...c, from: c.from === old ? next.id : c.from, to: c.to === old ? next.id : c.to }));
	}
	w.activities[at] = next;
}

function removeActivity(w: DraftWorkflow, name: string, op: WorkflowOp) {
	const at = activityAt(w, name, op.id);
	const id = w.activities[at].id;
	w.activities.splice(at, 1);
	if (!w.connections.length) return;
	const into = w.connections.filter((c) => c.to === id);
	const out = w.connections.filter((c) => c.from === id);
	w.connections = w.connections.filter((c) => c.to !== id && c.from !== id);
	// What led into the step now leads to what followed it, when it had one plain way out.
	if (out.length === 1 && out[0].label === undefined) {
		for (const c of into) if (!w.connections.some((x) => x.from === c.from && x.to === out[0].to)) w.connections.push({ ...c, to: out[0].to });
	}
}

function setTrigger(w: DraftWorkflow, op: WorkflowOp) {
	const tr = op.trigger as Record<string, unknown> | undefined;
	if (!tr || typeof tr.type !== 'string') fail('the new trigger has no type');
	const { event, ...rest } = tr as Record<string, unknown>;
	const trigger = { ...rest } as DraftTrigger;
	if (typeof event === 'string' && event && !Array.isArray(trigger.sources)) trigger.sources = [event];
	w.trigger = trigger;
}

function applyOne(draft: Draft, op: WorkflowOp) {
	switch (op.op) {
		case 'create_workflow': {
			const name = op.name;
			if (typeof name !== 'string' || !name) fail('the new workflow has no name');
			if ((name as string) in draft) fail(`there is already a workflow “${name as string}”`);
			const given = (op.workflow ?? {}) as Partial<DraftWorkflow>;
			draft[name as string] = {
				...emptyWorkflow(),
				...given,
				activities: Array.isArray(given.activities) ? given.activities.map((a) => ({ ...a })) : [],
				connections: Array.isArray(given.connections) ? given.connections.map((c) => ({ ...c })) : [],
				description: typeof given.description === 'string' ? given.description : ''
			};
			return;
		}
		case 'delete_workflow':
			workflowNamed(draft, op.workflow);
			delete draft[op.workflow as string];
			return;
		case 'rename_workflow': {
			const w = workflowNamed(draft, op.from);
			if (typeof op.to !== 'string' || !op.to) fail('the new name is empty');
			if ((op.to as string) in draft) fail(`there is already a workflow “${op.to as string}”`);
			delete draft[op.from as string];
			draft[op.to as string] = w;
			return;
		}
	}
	const name = String(op.workflow);
	const w = workflowNamed(draft, op.workflow);
	switch (op.op) {
		case 'add_activity':
			return addActivity(w, name, op);
		case 'update_activity':
			return updateActivity(w, name, op);
		case 'remove_activity':
			return removeActivity(w, name, op);
		case 'connect': {
			const from = node(w, name, op.from, START);
			const to = node(w, name, op.to, END);
			explicit(w);
			const c = withLabel({ from, to }, op.label);
			if (!w.connections.some((x) => x.from === c.from && x.to === c.to && x.label === c.label)) w.connections.push(c);
			return;
		}
		case 'disconnect': {
			const from = node(w, name, op.from, START);
			const to = node(w, name, op.to, END);
			explicit(w);
			w.connections = w.connections.filter((c) => !(c.from === from && c.to === to));
			return;
		}
		case 'set_trigger':
			return setTrigger(w, op);
		case 'set_emit':
			w.emit = typeof op.emit === 'string' && op.emit ? op.emit : null;
			return;
		case 'set_description':
			w.description = str(op.description);
			return;
		default:
			fail(`unknown edit “${op.op}”`);
	}
}

function copyDraft(draft: Draft): Draft {
	const out: Draft = {};
	for (const [name, w] of Object.entries(draft)) {
		out[name] = { ...w, trigger: { ...w.trigger }, activities: w.activities.map((a) => ({ ...a })), connections: w.connections.map((c) => ({ ...c })) };
	}
	return out;
}

/** The draft with every edit made, in order, or why the batch cannot be made (the draft is left as it was). */
export function applyOps(draft: Draft, ops: WorkflowOp[]): { ok: true; draft: Draft } | { ok: false; error: string } {
	const next = copyDraft(draft);
	// A batch that connects steps of a workflow whose steps ran in their order starts from that order made explicit.
	for (const op of ops) {
		const w = (op.op === 'connect' || op.op === 'disconnect') && typeof op.workflow === 'string' ? next[op.workflow] : undefined;
		if (w) explicit(w);
	}
	try {
		for (const op of ops) applyOne(next, op);
	} catch (e) {
		if (e instanceof OpError) return { ok: false, error: e.message };
		throw e;
	}
	return { ok: true, draft: next };
}
