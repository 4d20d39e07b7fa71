import { describe, expect, it } from 'vitest';
import { apiKeysBody, generateOutcome, missingField, setupWizard, stepValues } from '../src/lib/pluginSetup';

describe('plugin API keys', () => {
	const config = [
		{ key: 'region', value: 'eu' },
		{ key: 'TOKEN', value: '********' }
	];
	it('keeps every value as read and puts the typed keys on top, blanks left out', () => {
		expect(apiKeysBody(config, { API_KEY: ' k-1 ', OTHER: '  ' })).toEqual({ region: 'eu', TOKEN: '********', API_KEY: 'k-1' });
		expect(apiKeysBody(config, { TOKEN: 'new' })).toEqual({ region: 'eu', TOKEN: 'new' });
	});
	it('is null when nothing was typed', () => {
		expect(apiKeysBody(config, {})).toBeNull();
		expect(apiKeysBody(config, { API_KEY: ' ' })).toBeNull();
	});
});

describe('plugin guided setup', () => {
	const setup = {
		title: 'Connect the bot',
		steps: [
			{
				kind: 'form',
				title: 'Name',
				fields: [
					{ key: 'name', label: 'Bot name', required: true, default: 'orvo' },
					{ key: 'note', label: 'Note', inputType: 'textarea' }
				]
			},
			{ kind: 'generate', title: 'Make a key', command: 'keygen', args: ['{{name}}'], buttonLabel: 'Generate' },
			{ kind: 'external', title: 'Register', url: 'https://dev.test/apps', urlLabel: 'Open the portal', instructions: ['Paste the key', 3] },
			{ kind: 'credentials', title: 'Token', fields: [{ key: 'BOT_TOKEN', label: 'Token', inputType: 'password', required: true }] }
		]
	};

	it('reads the four kinds of step in order', () => {
		const w = setupWizard(setup)!;
		expect(w.title).toBe('Connect the bot');
		expect(w.steps.map((s) => s.kind)).toEqual(['form', 'generate', 'external', 'credentials']);
		expect(w.steps[0]).toMatchObject({
			fields: [
				{ key: 'name', initial: 'orvo', required: true },
				{ key: 'note', multiline: true, secret: false }
			]
		});
		expect(w.steps[2]).toMatchObject({ url: 'https://dev.test/apps', instructions: ['Paste the key'] });
		expect(w.steps[3]).toMatchObject({ fields: [{ key: 'BOT_TOKEN', secret: true }] });
	});

	it.each([
		['no setup', null],
		['no steps', { title: 'x', steps: [] }],
		['steps not a list', { steps: {} }],
		[
			'an unknown kind (step numbers would shift)',
			{
				steps: [
					{ kind: 'form', title: 'a', fields: [] },
					{ kind: 'script', title: 'b' }
				]
			}
		]
	])('%s gives no wizard', (_, value) => {
		expect(setupWizard(value)).toBeNull();
	});

	it('offers only web pages as links', () => {
		const w = setupWizard({ steps: [{ kind: 'external', title: 'x', url: 'javascript:alert(1)', urlLabel: 'Go' }] })!;
		expect(w.steps[0]).toMatchObject({ url: '' });
	});

	it('starts a step with the entered values, else the defaults, and names a blank required field', () => {
		const w = setupWizard(setup)!;
		expect(stepValues(w.steps[0], {})).toEqual({ name: 'orvo', note: '' });
		expect(stepValues(w.steps[0], { name: 'mine' })).toEqual({ name: 'mine', note: '' });
		expect(missingField(w.steps[0], { name: ' ', note: 'n' })?.key).toBe('name');
		expect(missingField(w.steps[0], { name: 'a' })).toBeNull();
		expect(missingField(w.steps[1], {})).toBeNull();
	});

	it.each([
		[
			{ ok: true, output: 'KEY-1', outputFormat: 'text' },
			{ ok: true, output: 'KEY-1' }
		],
		[
			{ ok: false, error: 'command exited non-zero', stderr: ' bad name\n', exitCode: 2 },
			{ ok: false, error: 'command exited non-zero: bad name' }
		],
		[null, { ok: false, error: '' }]
	])('a run answering %j is %j', (answer, want) => {
		expect(generateOutcome(answer)).toEqual(want);
	});
});
