// "Install from file" with the desktop's own chooser: the program runs on an X
// display of its own (Xvfb), so the button opens the window shell's real file
// dialog. While it is open both buttons wait (a second chooser cannot be
// asked for); Escape closes it, no file is installed, and the buttons work
// again.
//
//   npm run e2e          (needs the program built: ./dev.sh build, and Xvfb and xdotool)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { completeSetup, openPage, startRun, until } from './browser-run.mjs';

const run = promisify(execFile);

async function has(tool) {
	try {
		await run('sh', ['-c', `command -v ${tool}`]);
		return true;
	} catch {
		return false;
	}
}

/** An X display of its own: its name, and `stop`, which ends the server this started (by its process id). */
async function virtualDisplay() {
	const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
		stdio: ['ignore', 'ignore', 'ignore', 'pipe']
	});
	const stop = () => xvfb.exitCode === null && xvfb.kill('SIGTERM');
	process.once('exit', stop);
	let text = '';
	await new Promise((resolve, reject) => {
		xvfb.stdio[3].on('data', (chunk) => {
			text += chunk;
			if (text.includes('\n')) resolve();
		});
		xvfb.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
	});
	return { display: ':' + text.trim(), stop };
}

const hasTools = (await has('Xvfb')) && (await has('xdotool'));

test(
	'Install from file: one chooser at a time, both buttons wait while it is open',
	{ timeout: 180_000, skip: !hasTools && 'needs Xvfb and xdotool' },
	async (t) => {
		const { display, stop } = await virtualDisplay();
		const orvoRun = await startRun(t, {
			env: {
				DISPLAY: display,
				GDK_BACKEND: 'x11',
				WAYLAND_DISPLAY: '',
				NO_AT_BRIDGE: '1',
				WEBKIT_DISABLE_DMABUF_RENDERER: '1',
				DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/orvo-e2e-bus'
			}
		});
		// After the program has stopped (the after hooks run in order).
		t.after(stop);
		const { orvo, pageErrors } = orvoRun;
		const page = await openPage(orvoRun);
		await completeSetup(orvoRun);
		const picks = [];
		page.on('request', (r) => {
			const path = new URL(r.url()).pathname;
			if (r.method() === 'POST' && (path === '/api/v1/files/pick' || path === '/api/v1/files/pick-folder')) picks.push(path);
		});

		await page.goto(orvo.base + '/settings/plugins');
		await page.getByRole('heading', { level: 1, name: 'Plugins' }).waitFor();
		const file = page.getByRole('button', { name: 'Install from file' });
		const folder = page.getByRole('button', { name: 'Install from folder' });
		const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/files/pick');
		await file.click();
		const dialog = (
			await run('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Select files$'], { env: { ...process.env, DISPLAY: display }, timeout: 60_000 })
		).stdout
			.trim()
			.split('\n')[0];
		assert.ok(dialog, 'the shell opened its "Select files" dialog');
		assert.equal(await file.isDisabled(), true, 'Install from file waits while its chooser is open');
		assert.equal(await folder.isDisabled(), true, 'Install from folder waits while the chooser is open');
		// A click meanwhile asks for no second chooser.
		await folder.click({ force: true });
		await file.click({ force: true });
		assert.deepEqual(picks, ['/api/v1/files/pick']);

		// No window manager runs on this display: the dialog takes the focus itself.
		await run('xdotool', ['windowfocus', '--sync', dialog, 'key', 'Escape'], { env: { ...process.env, DISPLAY: display } });
		const answer = await answered;
		assert.equal(answer.status(), 200);
		assert.deepEqual(await answer.json(), { paths: [] });
		await until('the buttons work again', async () => !(await file.isDisabled()) && !(await folder.isDisabled()));
		assert.deepEqual(picks, ['/api/v1/files/pick'], 'a cancelled chooser installs nothing and opens no other');
		await page.getByText('No plugins installed.').waitFor();
		assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
		orvoRun.passed();
	}
);
