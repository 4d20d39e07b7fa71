// What the approval dialog says about a tool call that waits for the user.

import { agentOfSessionKey } from './events';

const VERBS: Record<string, string> = {
	create: 'Create',
	send: 'Send',
	update: 'Update',
	status: 'Change status of',
	apply: 'Apply',
	record: 'Record',
	schedule: 'Schedule',
	publish: 'Publish',
	respond: 'Respond to',
	reply: 'Reply to',
	upsert: 'Save',
	attach: 'Attach'
};

const OBJECTS: Record<string, string> = {
	billpayment: 'bill payment',
	creditmemo: 'credit memo',
	journalentry: 'journal entry',
	purchaseorder: 'purchase order',
	po: 'purchase order',
	opportunity: 'deal'
};

function capitalise(s: string): string {
	return s ? s[0].toUpperCase() + s.slice(1) : s;
}

/** "someFieldName" or "some_field" to "Some Field Name". */
export function splitWords(name: string): string {
	return name
		.replace(/[_-]+/g, ' ')
		.replace(/([a-z0-9])([A-Z])/g, '$1 $2')
		.split(/\s+/)
		.filter(Boolean)
		.map(capitalise)
		.join(' ');
}

export interface ApprovalView {
	title: string;
	headline?: string;
	detail?: string;
	rows: { label: string; value: string }[];
}

function text(v: unknown): string {
	return typeof v === 'string' ? v : '';
}

export function describeApproval(tool: string, rawInput: unknown): ApprovalView {
	const input: Record<string, unknown> = rawInput && typeof rawInput === 'object' && !Array.isArray(rawInput) ? (rawInput as Record<string, unknown>) : {};
	const asJson = () => JSON.stringify(rawInput ?? {}, null, 2);

	if (tool === 'plugin' && typeof input.operation === 'string' && input.operation) {
		const parts = input.operation.split('.');
		const verb = parts[parts.length - 1] ?? '';
		const object = parts.length >= 2 ? parts[parts.length - 2] : '';
		const v = VERBS[verb] ?? capitalise(verb);
		const o = OBJECTS[object] ?? object;
		const rows: { label: string; value: string }[] = [];
		const inner = input.input && typeof input.input === 'object' && !Array.isArray(input.input) ? input.input : {};
		for (const [k, val] of Object.entries(inner as Record<string, unknown>)) {
			if (k.endsWith('Id') || k.endsWith('Key')) continue;
			if (val === null || val === undefined || typeof val === 'object') continue;
			let label = splitWords(k);
			let value: string;
			if (typeof val === 'number' && k.endsWith('Cents')) {
				label = splitWords(k.slice(0, -'Cents'.length)) || label;
				value = '$' + (val / 100).toFixed(2);
			} else if (typeof val === 'boolean') value = val ? 'Yes' : 'No';
			else value = String(val);
			rows.push({ label, value });
		}
		return { title: `${v} ${o}`.trim(), headline: text(input.display) || undefined, rows };
	}
	if (input.resource === 'shell' || input.action === 'exec') {
		return { title: 'Run Shell Command', detail: text(input.command), rows: [] };
	}
	if (input.resource === 'file' && (input.action === 'write' || input.action === 'edit')) {
		return { title: 'Write File', detail: text(input.path), rows: [] };
	}
	if (tool === 'web') {
		return { title: 'HTTP Request', detail: text(input.url) || asJson(), rows: [] };
	}
	return {
		title: toolTitle(tool),
		detail: text(input.command) || text(input.path) || text(input.url) || asJson(),
		rows: []
	};
}

/** A tool's name as a person reads it: an MCP tool ("mcp__server__tool") by its tool and server names. */
export function toolTitle(tool: string): string {
	const m = /^mcp__([^_](?:.*?[^_])?)__(.+)$/.exec(tool);
	if (!m) return tool;
	return `Use ${m[2].replace(/_/g, ' ')} from ${m[1].replace(/_/g, ' ')}`;
}

/** Who is asking: the event's agentName, else the agent named in the session key, else "Your agent". */
export function approvalAgentName(req: { agentName?: unknown; session_id?: unknown }, agents: { id: string; name: string }[]): string {
	if (typeof req.agentName === 'string' && req.agentName) return req.agentName;
	const id = agentOfSessionKey(typeof req.session_id === 'string' ? req.session_id : null);
	const hit = id ? agents.find((a) => a.id === id) : undefined;
	return hit?.name || 'Your agent';
}

export interface ApprovalRequest {
	request_id: string;
	tool: string;
	input: unknown;
	agentName?: string;
	session_id?: string;
}

export type ApprovalDecision = 'once' | 'always' | 'deny';

export function approvalFrame(requestId: string, decision: ApprovalDecision) {
	return {
		request_id: requestId,
		approved: decision !== 'deny',
		always: decision === 'always'
	};
}
