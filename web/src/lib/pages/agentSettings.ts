// The agent settings sections in their order, and the voices an agent can speak with.

export const AGENT_SECTIONS = [
	'general',
	'identity',
	'persona',
	'soul',
	'rules',
	'configure',
	'workflows',
	'skills',
	'channels',
	'accounts',
	'approvals',
	'memory'
] as const;

export type AgentSection = (typeof AGENT_SECTIONS)[number];

export function isAgentSection(s: string | undefined): s is AgentSection {
	return !!s && (AGENT_SECTIONS as readonly string[]).includes(s);
}

/** The names offered for an agent's voice and the realtime service's voice each stands for. */
export const VOICES = [
	{ name: 'Aspen', vendor: 'eve' },
	{ name: 'Wren', vendor: 'ara' },
	{ name: 'Ridge', vendor: 'rex' },
	{ name: 'River', vendor: 'sal' },
	{ name: 'Summit', vendor: 'leo' }
] as const;

/** The vendor id of a stored voice: one of the five names, a vendor id as it is, else the first voice. */
export function vendorVoice(stored: string | null | undefined): string {
	const hit = VOICES.find((v) => v.name === stored || v.vendor === stored);
	return hit ? hit.vendor : VOICES[0].vendor;
}
