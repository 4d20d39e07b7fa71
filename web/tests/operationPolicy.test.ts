import { describe, expect, it } from 'vitest';
import { choose, cutOperationName, effectivePolicy, groupByCapability, initialState, policyText, readLearningMode, type OperationRow } from '../src/lib/pages/operationPolicy';

const row = (operation: string, over: Partial<OperationRow> = {}): OperationRow => ({ operation, capability: operation.split('.')[0], critical: false, override: null, ...over });

describe('operation names', () => {
	it.each([
		['email.send', 'email.send'],
		['email.message.send', 'email.message.send'],
		['plugin.stripe.payment.create', 'stripe.payment.create'],
		['a.b.c.d.e', 'c.d.e'],
		['plain', 'plain']
	])('%j is saved as %j', (name, cut) => {
		expect(cutOperationName(name)).toBe(cut);
	});
});

describe('policy text', () => {
	it('is the JSON of {default, operations} with the cut names', () => {
		const s = initialState('approval', [row('plugin.stripe.payment.create', { override: 'blocked' }), row('email.send')]);
		expect(JSON.parse(policyText(choose(s, 'email.send', 'always')))).toEqual({
			default: 'approval',
			operations: { 'stripe.payment.create': 'blocked', 'email.send': 'always' }
		});
	});

	it('choosing the current policy again clears it back to the default', () => {
		const s = initialState('approval', [row('email.send', { override: 'blocked' })]);
		const cleared = choose(s, 'email.send', 'blocked');
		expect(cleared.overrides).toEqual({});
		expect(JSON.parse(policyText(cleared))).toEqual({ default: 'approval', operations: {} });
		expect(choose(cleared, 'email.send', 'blocked').overrides).toEqual({ 'email.send': 'blocked' });
	});

	it('ignores unknown stored overrides', () => {
		expect(initialState('blocked', [row('email.send', { override: 'sometimes' })]).overrides).toEqual({});
	});
});

describe('effective policy', () => {
	it('a "Money" operation never runs "always" by the default', () => {
		const money = row('payments.charge', { critical: true });
		expect(effectivePolicy(initialState('always', [money]), money)).toBe('approval');
		expect(effectivePolicy(initialState('always', [row('email.send')]), row('email.send'))).toBe('always');
		expect(effectivePolicy(initialState('blocked', [money]), money)).toBe('blocked');
	});

	it('an own policy wins over the default', () => {
		const r = row('email.send', { override: 'blocked' });
		expect(effectivePolicy(initialState('always', [r]), r)).toBe('blocked');
	});
});

it('groups operations by capability', () => {
	const groups = groupByCapability([row('web.post'), row('email.send'), row('email.delete')]);
	expect(groups.map(([k, list]) => [k, list.map((r) => r.operation)])).toEqual([
		['email', ['email.delete', 'email.send']],
		['web', ['web.post']]
	]);
});

it.each([
	['auto', 'auto'],
	['STAGED', 'staged'],
	['Auto', 'auto'],
	['off', 'off'],
	['sometimes', 'off'],
	[null, 'off'],
	[3, 'off']
])('learning mode %j reads as %j', (v, mode) => {
	expect(readLearningMode(v)).toBe(mode);
});
