import { expect, it } from 'vitest';
import { AGENT_SECTIONS, isAgentSection, vendorVoice } from '../src/lib/pages/agentSettings';
import { placeNodes } from '../src/lib/pages/commanderLayout';
import { durationText, runCounts } from '../src/lib/pages/runs';

it('lists the twelve sections in their order', () => {
	expect(AGENT_SECTIONS).toEqual(['general', 'identity', 'persona', 'soul', 'rules', 'configure', 'workflows', 'skills', 'channels', 'accounts', 'approvals', 'memory']);
	expect(isAgentSection('approvals')).toBe(true);
	expect(isAgentSection('billing')).toBe(false);
});

it.each([
	['Aspen', 'eve'],
	['Wren', 'ara'],
	['Ridge', 'rex'],
	['River', 'sal'],
	['Summit', 'leo'],
	['rex', 'rex'],
	['', 'eve'],
	[null, 'eve'],
	['Nobody', 'eve']
])('voice %j previews as %j', (stored, vendor) => {
	expect(vendorVoice(stored)).toBe(vendor);
});

it('counts runs by filter', () => {
	expect(runCounts([{ status: 'running' }, { status: 'failed' }, { status: 'completed' }, { status: 'cancelled' }])).toEqual({ all: 4, running: 1, failed: 2 });
	expect([durationText(45), durationText(185), durationText(3720), durationText(null)]).toEqual(['45s', '3m 5s', '1h 2m', '']);
});

it('keeps saved node places and puts the others on a grid', () => {
	const p = placeNodes([{ id: 'a', position: { x: 300, y: 40 } }, { id: 'b' }, { id: 'c', position: { x: null, y: null } }]);
	expect(p.get('a')).toEqual({ x: 300, y: 40 });
	expect(p.get('b')).toEqual({ x: 24, y: 24 });
	expect(p.get('c')).toEqual({ x: 224, y: 24 });
});
