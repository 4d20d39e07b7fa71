import { describe, expect, it } from 'vitest';
import { parseInstallCode } from '../src/lib/installCode';

describe('install codes', () => {
	it.each([
		['SKIL-AB12-CD34', 'skill', 'Installing skill...'],
		['  skil-ab12-cd34 \n', 'skill', 'Installing skill...'],
		['ORVO-0000-ZZZZ', 'orvo', 'Connecting to OrvoAI...'],
		['WORK-AAAA-BBBB', 'workflow', 'Installing workflow...'],
		['AGNT-AAAA-BBBB', 'agent', 'Installing agent...'],
		['KINN-AAAA-BBBB', 'kinn', 'Joining kinn...'],
		['PLUG-AAAA-BBBB', 'plugin', 'Installing plugin...'],
		['APPS-AAAA-BBBB', 'app', 'Installing app...'],
		['COLL-AAAA-BBBB', 'collection', 'Installing collection...'],
		['CONN-AAAA-BBBB', 'connection', 'Adding MCP connection...']
	])('%j is a %s code', (text, kind, status) => {
		expect(parseInstallCode(text)).toMatchObject({ code: text.trim().toUpperCase(), kind, statusText: status });
	});

	it.each([
		'SKIL-AB12-CD3',
		'SKIL-AB12-CD345',
		'SKILL-AB12-CD34',
		'XXXX-AB12-CD34',
		'SKIL-AB_2-CD34',
		'SKIL AB12 CD34',
		'install SKIL-AB12-CD34',
		'SKIL-AB12-CD34 please',
		''
	])('%j is not a code', (text) => {
		expect(parseInstallCode(text)).toBeNull();
	});
});
