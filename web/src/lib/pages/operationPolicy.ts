// The approvals section of the agent settings: the operation policies of one
// agent, and the JSON text saved as its operationPolicy.

export type Policy = 'always' | 'approval' | 'blocked';
export const POLICIES: readonly Policy[] = ['always', 'approval', 'blocked'];

export interface OperationRow {
	operation: string;
	capability: string;
	critical: boolean;
	override: string | null;
}

export interface PolicyState {
	default: string;
	/** Each operation with its own policy, by its full name. */
	overrides: Record<string, Policy>;
}

/** An operation's name cut to its last three dotted parts when it has more. */
export function cutOperationName(name: string): string {
	const parts = name.split('.');
	return parts.length > 3 ? parts.slice(-3).join('.') : name;
}

export function isPolicy(v: unknown): v is Policy {
	return typeof v === 'string' && (POLICIES as readonly string[]).includes(v);
}

export function initialState(defaultPolicy: string, rows: readonly OperationRow[]): PolicyState {
	const overrides: Record<string, Policy> = {};
	for (const r of rows) if (isPolicy(r.override)) overrides[r.operation] = r.override;
	return { default: defaultPolicy, overrides };
}

/** Choosing an operation's current policy again clears it back to the default. */
export function choose(state: PolicyState, operation: string, policy: Policy): PolicyState {
	const overrides = { ...state.overrides };
	if (overrides[operation] === policy) delete overrides[operation];
	else overrides[operation] = policy;
	return { ...state, overrides };
}

/** The JSON text of {default, operations}, each key cut to its last three dotted parts. */
export function policyText(state: PolicyState): string {
	const operations: Record<string, Policy> = {};
	for (const [name, policy] of Object.entries(state.overrides)) operations[cutOperationName(name)] = policy;
	return JSON.stringify({ default: state.default, operations });
}

/** The policy an operation runs under: its own, else the default, which never makes a "Money" one "always". */
export function effectivePolicy(state: PolicyState, row: OperationRow): Policy {
	const own = state.overrides[row.operation];
	if (own) return own;
	const d: Policy = isPolicy(state.default) ? state.default : 'approval';
	return row.critical && d === 'always' ? 'approval' : d;
}

/** Rows grouped by capability, groups and rows by name. */
export function groupByCapability(rows: readonly OperationRow[]): [string, OperationRow[]][] {
	const groups = new Map<string, OperationRow[]>();
	for (const r of rows) {
		const list = groups.get(r.capability) ?? [];
		list.push(r);
		groups.set(r.capability, list);
	}
	return [...groups.entries()]
		.sort(([a], [b]) => a.localeCompare(b))
		.map(([k, list]) => [k, list.sort((a, b) => a.operation.localeCompare(b.operation))]);
}

export type LearningMode = 'auto' | 'staged' | 'off';

/** The stored learning mode in any case; anything but "auto" or "staged" reads as "off". */
export function readLearningMode(v: unknown): LearningMode {
	const s = typeof v === 'string' ? v.toLowerCase() : '';
	return s === 'auto' || s === 'staged' ? s : 'off';
}
