// An agent's workflows as the pages edit them: read from the binding listing,
// changed in memory, and written back as the create, update and delete calls
// that turn the stored bindings into the edited ones.

import type { CreateAgentBindingBody, ListAgentBindingsAnswer, UpdateAgentBindingBody } from '../wire.gen';

/** One step of a workflow; members the pages do not edit are kept as they came. */
export interface DraftActivity {
	id: string;
	type?: string;
	intent?: string;
	skills?: string[];
	[member: string]: unknown;
}

export interface DraftConnection {
	from: string;
	to: string;
	label?: string;
}

export interface DraftTrigger {
	type: string;
	[member: string]: unknown;
}

export interface DraftWorkflow {
	trigger: DraftTrigger;
	description: string;
	activities: DraftActivity[];
	/** Empty: the steps run one after the other in their order. */
	connections: DraftConnection[];
	emit: string | null;
	inputs?: unknown;
	isActive?: boolean;
}

export type Draft = Record<string, DraftWorkflow>;

/** The kinds of step the engine knows. */
export const ACTIVITY_TYPES = [
	'custom',
	'research',
	'email',
	'notify',
	'code',
	'http',
	'transform',
	'condition',
	'loop',
	'wait',
	'agent',
	'connector'
] as const;
export const TRIGGER_TYPES = ['manual', 'schedule', 'heartbeat', 'event'] as const;
/** The graph's two ends in a workflow's connections. */
export const START = '__trigger__';
export const END = '__emit__';

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

function activitiesOf(v: unknown): DraftActivity[] {
	if (!Array.isArray(v)) return [];
	return v.filter((a): a is DraftActivity => isObject(a) && typeof a.id === 'string').map((a) => ({ ...a }));
}

function connectionsOf(v: unknown): DraftConnection[] {
	if (!Array.isArray(v)) return [];
	return v
		.filter((c) => isObject(c) && typeof c.from === 'string' && typeof c.to === 'string')
		.map((c) => {
			const o = c as Record<string, unknown>;
			const out: DraftConnection = { from: String(o.from), to: String(o.to) };
			if (typeof o.label === 'string') out.label = o.label;
			return out;
		});
}

export function workflowOf(listed: ListAgentBindingsAnswer['workflows'][string]): DraftWorkflow {
	const out: DraftWorkflow = {
		trigger: { ...(listed.trigger as DraftTrigger) },
		description: listed.description ?? '',
		activities: activitiesOf(listed.activities),
		connections: connectionsOf(listed.connections),
		emit: listed.emit ?? null,
		isActive: listed.isActive
	};
	if (listed.inputs !== undefined) out.inputs = listed.inputs;
	return out;
}

export function draftOf(answer: ListAgentBindingsAnswer): Draft {
	const draft: Draft = {};
	for (const [name, w] of Object.entries(answer.workflows ?? {})) draft[name] = workflowOf(w);
	return draft;
}

export function emptyWorkflow(): DraftWorkflow {
	return { trigger: { type: 'manual' }, description: '', activities: [], connections: [], emit: null };
}

/** The trigger's own members, as the server reads them for its type. */
export function triggerConfig(trigger: DraftTrigger): Record<string, unknown> {
	const { type: _type, ...rest } = trigger;
	void _type;
	if (trigger.type === 'schedule') delete rest.schedule;
	return rest;
}

function bindingMembers(w: DraftWorkflow) {
	return {
		triggerType: w.trigger.type,
		triggerConfig: triggerConfig(w.trigger),
		description: w.description,
		activities: w.activities,
		connections: w.connections,
		emit: w.emit
	};
}

export function createBody(name: string, w: DraftWorkflow): CreateAgentBindingBody {
	const body: CreateAgentBindingBody = { bindingName: name, ...bindingMembers(w) };
	if (w.emit === null) delete body.emit;
	if (w.inputs !== undefined) body.inputs = w.inputs;
	return body;
}

export function updateBody(w: DraftWorkflow): UpdateAgentBindingBody {
	return bindingMembers(w);
}

/** What the server reads of a workflow: two drafts that agree here need no call. */
function stored(w: DraftWorkflow): string {
	return JSON.stringify({ ...bindingMembers(w), inputs: w.inputs ?? null });
}

export type DraftCall =
	| { kind: 'create'; name: string; body: CreateAgentBindingBody }
	| { kind: 'update'; name: string; body: UpdateAgentBindingBody }
	| { kind: 'delete'; name: string };

/** The calls that make the stored `before` into `after`: deletions first, so that a rename frees its name. */
export function draftCalls(before: Draft, after: Draft): DraftCall[] {
	const calls: DraftCall[] = [];
	for (const name of Object.keys(before)) if (!(name in after)) calls.push({ kind: 'delete', name });
	for (const [name, w] of Object.entries(after)) {
		const old = before[name];
		if (!old) calls.push({ kind: 'create', name, body: createBody(name, w) });
		else if (stored(old) !== stored(w)) calls.push({ kind: 'update', name, body: updateBody(w) });
	}
	return calls;
}

/** The draft as the workflow builder is shown it: no listing-only members. */
export function builderView(draft: Draft): Record<string, unknown> {
	const out: Record<string, unknown> = {};
	for (const [name, w] of Object.entries(draft)) {
		const { isActive: _active, ...rest } = w;
		void _active;
		out[name] = rest;
	}
	return out;
}

/**
 * The steps in the order they run when the connections are one plain line
 * from the start through every step (the form the editor can reorder); null
 * for a workflow that branches.
 */
export function chainOrder(w: DraftWorkflow): DraftActivity[] | null {
	if (!w.connections.length) return w.activities;
	const byId = new Map(w.activities.map((a) => [a.id, a]));
	const next = new Map<string, string>();
	for (const c of w.connections) {
		if (c.label !== undefined || next.has(c.from)) return null;
		next.set(c.from, c.to);
	}
	const order: DraftActivity[] = [];
	let at = next.get(START);
	const seen = new Set<string>();
	while (at !== undefined && at !== END) {
		const a = byId.get(at);
		if (!a || seen.has(at)) return null;
		seen.add(at);
		order.push(a);
		at = next.get(at);
	}
	if (order.length !== w.activities.length) return null;
	// Every connection belongs to the line.
	if (w.connections.length !== order.length + (at === END ? 1 : 0)) return null;
	return order;
}

/** Connections that run the steps one after the other in the given order; `toEnd` keeps a last edge to the end. */
export function chainConnections(order: DraftActivity[], toEnd: boolean): DraftConnection[] {
	const ids = [START, ...order.map((a) => a.id), ...(toEnd ? [END] : [])];
	const out: DraftConnection[] = [];
	for (let i = 0; i + 1 < ids.length; i++) out.push({ from: ids[i], to: ids[i + 1] });
	return out;
}
