import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { folderName, readWorkingFolder, writeWorkingFolder } from '../src/lib/chat/workingFolder';

/** A page's local storage: a map, or one that refuses every call (private mode). */
function storage(refuse = false): Storage {
	const m = new Map<string, string>();
	const no = () => {
		throw new Error('SecurityError');
	};
	return {
		get length() {
			return m.size;
		},
		key: (i) => [...m.keys()][i] ?? null,
		getItem: (k) => (refuse ? no() : (m.get(k) ?? null)),
		setItem: (k, v) => (refuse ? no() : void m.set(k, String(v))),
		removeItem: (k) => (refuse ? no() : void m.delete(k)),
		clear: () => m.clear()
	};
}

describe('the kept working folder', () => {
	beforeEach(() => vi.stubGlobal('localStorage', storage()));
	afterEach(() => vi.unstubAllGlobals());

	it('is kept per chat and forgotten when cleared', () => {
		expect(readWorkingFolder('c1')).toBeNull();
		writeWorkingFolder('c1', '/home/u/proj');
		writeWorkingFolder('c2', '/home/u/other');
		expect(readWorkingFolder('c1')).toBe('/home/u/proj');
		expect(readWorkingFolder('c2')).toBe('/home/u/other');
		writeWorkingFolder('c1', null);
		expect(readWorkingFolder('c1')).toBeNull();
		expect(readWorkingFolder('c2')).toBe('/home/u/other');
		expect(localStorage.length).toBe(1);
	});

	it('storage that refuses leaves the chat without a folder, never a failure', () => {
		vi.stubGlobal('localStorage', storage(true));
		expect(() => writeWorkingFolder('c1', '/home/u/proj')).not.toThrow();
		expect(readWorkingFolder('c1')).toBeNull();
	});
});

describe('folderName', () => {
	it.each([
		['/home/u/proj', 'proj'],
		['/home/u/proj/', 'proj'],
		['/home/u/my notes', 'my notes'],
		['/', '/']
	])('%s shows as %s', (path, name) => {
		expect(folderName(path)).toBe(name);
	});
});
