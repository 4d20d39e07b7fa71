import { afterEach, describe, expect, it } from 'vitest';
import { launchApp, shellNotify } from '../src/lib/shell';

type Call = [string, Record<string, unknown> | undefined];

function fakeShell(answers: Record<string, (args?: Record<string, unknown>) => unknown>): Call[] {
	const calls: Call[] = [];
	const invoke = async (command: string, args?: Record<string, unknown>) => {
		calls.push([command, args]);
		const answer = answers[command];
		if (!answer) throw new Error(`Command ${command} not allowed by ACL`);
		return answer(args);
	};
	(globalThis as unknown as { window: unknown }).window = { __ORVO_IPC__: { invoke } };
	return calls;
}

afterEach(() => {
	delete (globalThis as unknown as { window?: unknown }).window;
});

describe('launchApp inside the shell', () => {
	it('opens app-{id} on orvoapp://{id}/ where the user left it', async () => {
		const calls = fakeShell({
			'plugin:window|get_all_windows': () => ['main'],
			get_window_state: () => ({ x: 10, y: 20, width: 900, height: 700 }),
			'plugin:webview|create_webview_window': () => null
		});
		await launchApp('notes', 'Notes');
		expect(calls.map((c) => c[0])).toEqual(['plugin:window|get_all_windows', 'get_window_state', 'plugin:webview|create_webview_window']);
		expect(calls[1][1]).toEqual({ label: 'app-notes' });
		expect(calls[2][1]).toEqual({
			options: { label: 'app-notes', url: 'orvoapp://notes/', title: 'Notes', width: 900, height: 700, x: 10, y: 20, resizable: true }
		});
	});

	it('opens 1024 x 768 without a saved state', async () => {
		const calls = fakeShell({
			'plugin:window|get_all_windows': () => [],
			get_window_state: () => null,
			'plugin:webview|create_webview_window': () => null
		});
		await launchApp('notes', 'Notes');
		expect(calls[2][1]).toEqual({
			options: { label: 'app-notes', url: 'orvoapp://notes/', title: 'Notes', width: 1024, height: 768, resizable: true }
		});
	});

	it('focuses an open window, and closes and remakes it when focusing fails', async () => {
		let calls = fakeShell({ 'plugin:window|get_all_windows': () => ['main', 'app-notes'], 'plugin:window|set_focus': () => null });
		await launchApp('notes', 'Notes');
		expect(calls.map((c) => c[0])).toEqual(['plugin:window|get_all_windows', 'plugin:window|set_focus']);

		calls = fakeShell({
			'plugin:window|get_all_windows': () => ['app-notes'],
			'plugin:window|set_focus': () => {
				throw new Error('window not found');
			},
			'plugin:window|close': () => null,
			get_window_state: () => null,
			'plugin:webview|create_webview_window': () => null
		});
		await launchApp('notes', 'Notes');
		expect(calls.map((c) => c[0])).toEqual([
			'plugin:window|get_all_windows',
			'plugin:window|set_focus',
			'plugin:window|close',
			'get_window_state',
			'plugin:webview|create_webview_window'
		]);
		expect(calls.some((c) => c[0].includes('destroy'))).toBe(false);
	});
});

describe('launchApp in a browser', () => {
	it('opens /apps/{id}/ui/ without an opener', async () => {
		const opened: [string, string, string][] = [];
		(globalThis as unknown as { window: unknown }).window = {
			screen: { width: 1024, height: 768 },
			open: (url: string, target: string, features: string) => {
				opened.push([url, target, features]);
				return null;
			}
		};
		await launchApp('my notes', 'Notes', 'http://localhost:27895');
		expect(opened).toHaveLength(1);
		const [url, target, features] = opened[0];
		expect(url).toBe('http://localhost:27895/apps/my%20notes/ui/');
		expect(target).toBe('app-my notes');
		expect(features.split(',')).toContain('noopener');
	});
});

describe('shellNotify', () => {
	it('asks the notification plugin by its full command names', async () => {
		const calls = fakeShell({
			'plugin:notification|is_permission_granted': () => true,
			'plugin:notification|notify': () => null
		});
		await shellNotify('Done', 'The run finished');
		expect(calls).toEqual([
			['plugin:notification|is_permission_granted', undefined],
			['plugin:notification|notify', { title: 'Done', body: 'The run finished' }]
		]);
	});

	it('is silent when the shell refuses', async () => {
		fakeShell({});
		await expect(shellNotify('a', 'b')).resolves.toBeUndefined();
	});
});
