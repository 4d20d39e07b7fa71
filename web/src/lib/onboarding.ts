// Rules of the onboarding's permission step.

/** Capabilities that start on when the user has not chosen yet; the others start off. */
const ON_BY_DEFAULT = new Set(['chat', 'file', 'web']);

export function initialPermissions(capabilities: { key?: string }[], saved: { tool?: string; allowed?: boolean }[]): Record<string, boolean> {
	const stored = new Map(saved.filter((p) => typeof p.tool === 'string').map((p) => [String(p.tool), !!p.allowed]));
	const out: Record<string, boolean> = {};
	for (const c of capabilities) {
		if (!c.key) continue;
		out[c.key] = stored.get(c.key) ?? ON_BY_DEFAULT.has(c.key);
	}
	return out;
}

/** Full access may be switched on only after the risks are accepted and "ENABLE" is typed. */
export function fullAccessAllowed(risksAccepted: boolean, typed: string): boolean {
	return risksAccepted && typed.trim() === 'ENABLE';
}
