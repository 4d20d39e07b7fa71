// "Install from file" on the Plugins, Apps, Channels and Accounts pages,
// without an Orvo account: the program has no desktop file chooser here, so
// the page asks for the package's path; the installed plugin, app, channel
// (a plugin folder, through "Install from folder") and account plugin then
// show in their page's list, and a package whose signature does not hold is
// refused with the program's reason. Every action of the user is counted.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { completeSetup, openPage, startRun } from './browser-run.mjs';
import { pluginJson, signedPackage, signingKeyServer, tarGz } from './local-packages.mjs';

const EXE = '#!/bin/sh\necho ok\n';

const plugin = (fields) =>
	signedPackage([{ name: './' }, { name: `./${fields.slug}`, data: EXE, mode: 0o755 }, { name: './plugin.json', data: pluginJson(fields, EXE) }]);

const appEntries = [
	{ name: 'AGENT.md', data: '---\nname: Notes\ndescription: Keeps notes\n---\nYou keep notes.\n' },
	{ name: 'manifest.json', data: JSON.stringify({ id: 'notes-app', name: 'Notes', version: '1.0.0', type: 'app', description: 'Keeps notes' }) },
	{ name: 'ui/index.html', data: '<html><head></head><body>notes</body></html>' }
];

test(
	'Install from file or folder: a plugin, an app, a channel folder and an account plugin, a forged and an unsigned package refused',
	{ timeout: 300_000 },
	async (t) => {
		const cloud = await signingKeyServer(t);
		// No display and no session bus: the program runs without windows and has no
		// file chooser to offer (one would wait for a person to pick a file).
		const run = await startRun(t, {
			env: { ORVOAI_API_URL: cloud, DISPLAY: '', WAYLAND_DISPLAY: '', DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/orvo-e2e-bus' }
		});
		const { orvo, shots, pageErrors } = run;
		const page = await openPage(run);
		await completeSetup(run);

		const dir = mkdtempSync(join(tmpdir(), 'orvo-e2e-packages-'));
		t.after(() => rmSync(dir, { recursive: true, force: true }));
		const file = (name, bytes) => {
			writeFileSync(join(dir, name), bytes);
			return join(dir, name);
		};
		const files = {
			plugin: file('weather-1.0.0.qapp', plugin({ slug: 'weather', name: 'Weather' })),
			forged: file('forged.qapp', signedPackage([{ name: 'plugin.json', data: '{}' }], { forged: true })),
			app: file('notes.qapp', signedPackage(appEntries)),
			// A channel plugin as a folder the user made.
			channel: (() => {
				const folder = join(dir, 'chatline');
				mkdirSync(folder);
				writeFileSync(join(folder, 'chatline'), EXE, { mode: 0o755 });
				writeFileSync(
					join(folder, 'plugin.json'),
					pluginJson({ slug: 'chatline', name: 'Chat line', channel: { command: 'serve', name: 'Chat line', description: 'Talks here' } }, EXE)
				);
				return folder;
			})(),
			account: file(
				'mailbox.qapp',
				plugin({
					slug: 'mailbox',
					name: 'Mailbox',
					auth: { type: 'oauth', env: {}, commands: { login: 'auth login' }, label: 'Mail account', profileDirEnv: 'MAILBOX_PROFILE' }
				})
			),
			unsigned: file('unsigned-notes.qapp', tarGz(appEntries))
		};

		const actions = [];
		const act = async (what, fn) => {
			actions.push(what);
			await fn();
		};
		const isInstall = (r) => new URL(r.url()).pathname === '/api/v1/packages/install' && r.request().method() === 'POST';
		// Install from file (or folder), the path typed, Install: three actions.
		async function installFrom(path, where, button = 'Install from file') {
			await act(`${where}: click ${button}`, () => page.getByRole('button', { name: button }).click());
			const field = page.getByLabel('Path of the package');
			await field.waitFor();
			await act(`${where}: type the path`, () => field.fill(path));
			const answered = page.waitForResponse(isInstall);
			await act(`${where}: click Install`, () => page.getByRole('button', { name: 'Install', exact: true }).click());
			return answered;
		}

		// --- Plugins ---------------------------------------------------------------
		await page.goto(orvo.base + '/settings/plugins');
		await page.getByRole('heading', { level: 1, name: 'Plugins' }).waitFor();
		await page.getByText('No plugins installed.').waitFor();
		assert.equal((await installFrom(files.plugin, 'plugins')).status(), 200);
		await page.getByRole('status').filter({ hasText: 'Installed plugin: Weather' }).waitFor();
		await page.getByRole('group', { name: 'Weather' }).waitFor();
		await page.screenshot({ path: join(shots, 'local-install-plugin.png') });

		const refused = await installFrom(files.forged, 'plugins');
		assert.equal(refused.status(), 422);
		await page.getByRole('alert').filter({ hasText: 'Not installed: extraction error: signature verification failed: not signed by OrvoAI' }).waitFor();
		await page.screenshot({ path: join(shots, 'local-install-refused.png') });

		// --- Apps ------------------------------------------------------------------
		await page.goto(orvo.base + '/apps');
		await page.getByRole('heading', { level: 1, name: 'Apps' }).waitFor();
		await page.getByText('No apps installed.').waitFor();
		const unsigned = await installFrom(files.unsigned, 'apps');
		assert.equal(unsigned.status(), 422);
		await page.getByRole('alert').filter({ hasText: 'Not installed: the package is not signed: an app is installed from a signed .qapp file' }).waitFor();
		// The field keeps the refused path, to be put right in place.
		await act('apps: type the path', () => page.getByLabel('Path of the package').fill(files.app));
		const installed = page.waitForResponse(isInstall);
		await act('apps: click Install', () => page.getByRole('button', { name: 'Install', exact: true }).click());
		assert.equal((await installed).status(), 200);
		await page.getByRole('status').filter({ hasText: 'Installed app: Notes' }).waitFor();
		await page.locator('.card').filter({ hasText: 'Notes' }).getByRole('button', { name: 'Open' }).waitFor();
		await page.screenshot({ path: join(shots, 'local-install-app.png') });

		// --- Channels of the assistant -----------------------------------------------
		await page.goto(orvo.base + '/assistant/settings/channels');
		await page.getByRole('heading', { level: 1, name: 'Channels' }).waitFor();
		await page.getByText('No channel plugins are installed.').waitFor();
		assert.equal((await installFrom(files.channel, 'channels', 'Install from folder')).status(), 200);
		await page.getByRole('status').filter({ hasText: 'Installed plugin: Chat line' }).waitFor();
		await page.getByText('Talks here').waitFor();

		// --- Accounts of the assistant -----------------------------------------------
		await page.goto(orvo.base + '/assistant/settings/accounts');
		await page.getByRole('heading', { level: 1, name: 'Accounts' }).waitFor();
		await page.getByText('No plugins with accounts are installed.').waitFor();
		assert.equal((await installFrom(files.account, 'accounts')).status(), 200);
		await page.getByRole('status').filter({ hasText: 'Installed plugin: Mailbox' }).waitFor();
		await page.locator('.card').filter({ hasText: 'Mailbox' }).getByText('0 accounts').waitFor();
		await page.screenshot({ path: join(shots, 'local-install-accounts.png') });

		// Three actions per package (the button, the path, Install); two to put a refused path right.
		const three = (where, button = 'Install from file') => [`${where}: click ${button}`, `${where}: type the path`, `${where}: click Install`];
		assert.deepEqual(actions, [
			...three('plugins'),
			...three('plugins'),
			...three('apps'),
			'apps: type the path',
			'apps: click Install',
			...three('channels', 'Install from folder'),
			...three('accounts')
		]);
		console.log(`actions to install a package from a file: 3 (${actions.length} in all for 6 tries)`);
		assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
		run.passed();
	}
);
