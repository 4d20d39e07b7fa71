// Install codes: a kind prefix and two groups of four letters or digits.

export type InstallKind =
	| 'orvo'
	| 'skill'
	| 'workflow'
	| 'agent'
	| 'kinn'
	| 'plugin'
	| 'app'
	| 'collection'
	| 'connection';

const KINDS: Record<string, { kind: InstallKind; status: string }> = {
	ORVO: { kind: 'orvo', status: 'Connecting to OrvoAI...' },
	SKIL: { kind: 'skill', status: 'Installing skill...' },
	WORK: { kind: 'workflow', status: 'Installing workflow...' },
	AGNT: { kind: 'agent', status: 'Installing agent...' },
	KINN: { kind: 'kinn', status: 'Joining kinn...' },
	PLUG: { kind: 'plugin', status: 'Installing plugin...' },
	APPS: { kind: 'app', status: 'Installing app...' },
	COLL: { kind: 'collection', status: 'Installing collection...' },
	CONN: { kind: 'connection', status: 'Adding MCP connection...' }
};

const PATTERN = /^(ORVO|SKIL|WORK|AGNT|KINN|PLUG|APPS|COLL|CONN)-[0-9A-Z]{4}-[0-9A-Z]{4}$/;

export interface InstallCode {
	code: string;
	prefix: string;
	kind: InstallKind;
	statusText: string;
}

export function parseInstallCode(text: string): InstallCode | null {
	const code = text.trim().toUpperCase();
	const m = PATTERN.exec(code);
	if (!m) return null;
	const k = KINDS[m[1]];
	return { code, prefix: m[1], kind: k.kind, statusText: k.status };
}

export function isInstallCode(text: string): boolean {
	return parseInstallCode(text) !== null;
}
