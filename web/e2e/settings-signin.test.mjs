// Sign-ins of the settings pages against the real program: an OAuth MCP server whose sign-in expired is
// signed in again through the address the program gives (a small local OAuth and MCP peer plays the
// remote server), and a plugin gets its API keys and walks its guided setup. Each page passes axe in light
// and dark; an unexpected 501 or a page error fails the test.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { completeSetup, openPage, startRun } from './browser-run.mjs';
import { axeBothSchemes } from './axe-check.mjs';
import { api, sql } from './program-calls.mjs';

const REPO = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

const readBody = (req) =>
	new Promise((resolve) => {
		let data = '';
		req.on('data', (c) => (data += c));
		req.on('end', () => resolve(data));
	});

/**
 * A remote MCP server with its own OAuth sign-in, on a loopback port: metadata, client registration, an
 * authorization page that sends the browser straight back with a code, the token exchange, and an MCP
 * endpoint with one tool that wants the issued token.
 */
async function startOAuthPeer() {
	const token = 'at-e2e-' + Math.random().toString(36).slice(2);
	const seen = { authorize: [], token: [] };
	const server = createServer(async (req, res) => {
		const url = new URL(req.url, base);
		const json = (status, value, headers = {}) => {
			res.writeHead(status, { 'content-type': 'application/json', ...headers });
			res.end(JSON.stringify(value));
		};
		if (req.method === 'GET' && url.pathname === '/.well-known/oauth-authorization-server') {
			return json(200, {
				issuer: base,
				authorization_endpoint: base + '/authorize',
				token_endpoint: base + '/token',
				registration_endpoint: base + '/register',
				response_types_supported: ['code'],
				code_challenge_methods_supported: ['S256']
			});
		}
		if (req.method === 'POST' && url.pathname === '/register') {
			await readBody(req);
			return json(201, { client_id: 'e2e-client' });
		}
		if (req.method === 'GET' && url.pathname === '/authorize') {
			seen.authorize.push(Object.fromEntries(url.searchParams));
			const back = new URL(url.searchParams.get('redirect_uri'));
			back.searchParams.set('code', 'code-e2e');
			back.searchParams.set('state', url.searchParams.get('state'));
			res.writeHead(302, { location: back.toString() });
			return res.end();
		}
		if (req.method === 'POST' && url.pathname === '/token') {
			seen.token.push(Object.fromEntries(new URLSearchParams(await readBody(req))));
			return json(200, { access_token: token, token_type: 'Bearer', expires_in: 3600, refresh_token: 'rt-e2e' });
		}
		if (url.pathname === '/mcp') {
			if (req.headers.authorization !== `Bearer ${token}`) {
				res.writeHead(401, { 'www-authenticate': 'Bearer' });
				return res.end();
			}
			if (req.method !== 'POST') {
				res.writeHead(405);
				return res.end();
			}
			const msg = JSON.parse((await readBody(req)) || '{}');
			if (msg.id === undefined) {
				res.writeHead(202);
				return res.end();
			}
			if (msg.method === 'initialize')
				return json(200, {
					jsonrpc: '2.0',
					id: msg.id,
					result: {
						protocolVersion: msg.params?.protocolVersion ?? '2025-03-26',
						capabilities: { tools: {} },
						serverInfo: { name: 'e2e-docs', version: '1.0.0' }
					}
				});
			if (msg.method === 'tools/list')
				return json(200, {
					jsonrpc: '2.0',
					id: msg.id,
					result: { tools: [{ name: 'lookup', description: 'Looks a page up', inputSchema: { type: 'object', properties: {} } }] }
				});
			return json(200, { jsonrpc: '2.0', id: msg.id, error: { code: -32601, message: 'Method not found' } });
		}
		res.writeHead(404);
		res.end();
	});
	await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
	const base = `http://127.0.0.1:${server.address().port}`;
	return { base, seen, close: () => new Promise((resolve) => server.close(resolve)) };
}

/** The scripted demo plugin of the C++ tests, installed as a user plugin with key sign-in and a four-step setup. */
function installKeysPlugin(home) {
	const folder = join(home, 'user', 'plugins', 'demo');
	mkdirSync(folder, { recursive: true });
	copyFileSync(join(REPO, 'tests', 'support', 'plugin_demo', 'demo'), join(folder, 'demo'));
	execFileSync('chmod', ['755', join(folder, 'demo')]);
	const platform = { binaryName: 'demo', sha256: '', signature: '', size: 0, downloadUrl: '' };
	writeFileSync(
		join(folder, 'plugin.json'),
		JSON.stringify({
			id: 'demo',
			slug: 'demo',
			name: 'Demo',
			version: '1.2.0',
			description: 'A plugin for the browser test',
			author: 'Orvo tests',
			platforms: { 'linux-amd64': platform, 'linux-arm64': platform },
			auth: { type: 'env', env: { DEMO_API_KEY: '' }, label: 'Demo key' },
			capabilities: {
				configSchema: [{ key: 'API_TOKEN', label: 'Token', description: 'The service token', fieldType: 'password', secret: true }]
			},
			setup: {
				title: 'Set up Demo',
				description: 'Four steps',
				steps: [
					{ kind: 'form', title: 'Your bot', fields: [{ key: 'name', label: 'Bot name', required: true }] },
					{ kind: 'generate', title: 'Make a key', command: 'gen', args: ['--name={{name}}'], outputFormat: 'text', buttonLabel: 'Generate' },
					{
						kind: 'external',
						title: 'Register it',
						url: 'https://developer.example/apps',
						urlLabel: 'Open the developer portal',
						instructions: ['Paste the key there']
					},
					{ kind: 'credentials', title: 'Token', fields: [{ key: 'API_TOKEN', label: 'Service token', inputType: 'password', required: true }] }
				]
			}
		})
	);
}

test('sign an MCP server in again, give a plugin its keys and walk its setup', { timeout: 300_000 }, async (t) => {
	const peer = await startOAuthPeer();
	t.after(() => peer.close());
	const run = await startRun(t);
	const { orvo, shots, pageErrors } = run;
	await completeSetup(run);
	const page = await openPage(run);
	const notBuilt = [];
	page.on('response', (r) => {
		if (r.status() === 501 && new URL(r.url()).pathname.startsWith('/api/')) notBuilt.push(r.url());
	});
	const problems = [];

	// --- MCP: an OAuth server whose sign-in expired -------------------------------------------
	const created = await api(run, 'POST', '/integrations', { name: 'Docs search', serverUrl: peer.base + '/mcp', serverType: 'http', authType: 'oauth' });
	const id = (created.integration ?? created).id ?? (await api(run, 'GET', '/integrations')).integrations[0].id;
	sql(orvo.home, `UPDATE mcp_integrations SET connection_status = 'needs_reauth' WHERE id = '${id}'`);
	await page.goto(orvo.base + '/settings/mcp');
	await page.getByRole('heading', { level: 1, name: 'MCP servers' }).waitFor();
	const row = page.getByRole('list', { name: 'MCP servers' }).getByRole('listitem', { name: 'Docs search' });
	await row.getByText('The sign-in of this server expired: sign in again.').waitFor();
	await axeBothSchemes(page, '/settings/mcp', problems);
	await page.emulateMedia({ colorScheme: 'light' });

	const popup = page.waitForEvent('popup');
	const started = page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === `/api/v1/integrations/${id}/reauthenticate`);
	await row.getByRole('button', { name: 'Re-authenticate' }).click();
	assert.equal((await started).status(), 200);
	const signInPage = await popup;
	// The address is also a link, for when the window is blocked.
	const link = row.getByRole('link', { name: 'Open the sign-in page' });
	await link.waitFor();
	const address = new URL(await link.getAttribute('href'));
	assert.equal(address.origin + address.pathname, peer.base + '/authorize');
	assert.equal(address.searchParams.get('client_id'), 'e2e-client');
	assert.equal(address.searchParams.get('code_challenge_method'), 'S256');
	// The peer sends the browser back with a code; the program trades it and connects with the new token.
	await signInPage.waitForLoadState('load');
	await row.getByText(/connected · 1 tools/).waitFor();
	assert.equal(peer.seen.token.length, 1);
	assert.equal(peer.seen.token[0].code, 'code-e2e');
	assert.equal(await row.getByRole('button', { name: 'Re-authenticate' }).count(), 0);
	const list = await api(run, 'GET', '/integrations');
	assert.equal(list.integrations[0].connectionStatus, 'connected');
	await page.screenshot({ path: join(shots, 'settings-mcp-signin.png') });

	// An OAuth server that never signed in offers "Sign in", which asks for the sign-in address.
	sql(orvo.home, `UPDATE mcp_integrations SET connection_status = NULL WHERE id = '${id}'`);
	await page.reload();
	const again = page.getByRole('list', { name: 'MCP servers' }).getByRole('listitem', { name: 'Docs search' });
	const asked = page.waitForResponse((r) => new URL(r.url()).pathname === `/api/v1/integrations/${id}/oauth-url`);
	const second = page.waitForEvent('popup');
	await again.getByRole('button', { name: 'Sign in' }).click();
	assert.equal((await asked).status(), 200);
	await (await second).close();

	// --- Plugins: API keys, then the guided setup ---------------------------------------------
	installKeysPlugin(orvo.home);
	await page.goto(orvo.base + '/settings/plugins');
	await page.getByRole('heading', { level: 1, name: 'Plugins' }).waitFor();
	const card = page.getByRole('group', { name: 'Demo' });
	await card.getByRole('button', { name: 'API keys' }).click();
	const keys = card.getByRole('form', { name: 'API keys of Demo' });
	await keys.getByText('This plugin needs these keys.').waitFor();
	await axeBothSchemes(page, '/settings/plugins (keys)', problems);
	await page.emulateMedia({ colorScheme: 'light' });
	await keys.getByLabel('DEMO_API_KEY').fill('key-e2e-secret');
	const savedKeys = page.waitForResponse((r) => r.request().method() === 'PUT' && new URL(r.url()).pathname === '/api/v1/plugins/demo/config');
	await keys.getByRole('button', { name: 'Save keys' }).click();
	assert.equal((await savedKeys).status(), 200);
	await keys.getByText('Keys are saved. Type a new one to replace it.').waitFor();
	const listed = await api(run, 'GET', '/plugins');
	assert.equal(listed.plugins.find((p) => p.slug === 'demo').authKeysSet, true);
	assert.ok(!JSON.stringify(await api(run, 'GET', '/plugins/demo/config')).includes('key-e2e-secret'), 'the config answer must not show the key');

	await card.getByRole('button', { name: 'Guided setup' }).click();
	const wizard = card.getByRole('region', { name: 'Set up Demo' });
	await wizard.getByText('Step 1 of 4').waitFor();
	await wizard.getByRole('button', { name: 'Next' }).click();
	await wizard.getByRole('alert').getByText('Fill in Bot name').waitFor();
	await wizard.getByLabel('Bot name').fill('robo');
	await wizard.getByRole('button', { name: 'Next' }).click();
	await wizard.getByText('Step 2 of 4').waitFor();
	const ran = page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/v1/plugins/demo/setup');
	await wizard.getByRole('button', { name: 'Generate' }).click();
	const runBody = JSON.parse((await ran).request().postData());
	assert.deepEqual(runBody, { stepIndex: 1, values: { name: 'robo' } });
	await wizard.getByLabel('Output').getByText('--name=robo').waitFor();
	await axeBothSchemes(page, '/settings/plugins (setup)', problems);
	await page.emulateMedia({ colorScheme: 'light' });
	await wizard.getByRole('button', { name: 'Next' }).click();
	await wizard.getByRole('link', { name: 'Open the developer portal' }).waitFor();
	await wizard.getByRole('button', { name: 'Next' }).click();
	await wizard.getByLabel('Service token').fill('tok-e2e-secret');
	const savedToken = page.waitForResponse((r) => r.request().method() === 'PUT' && new URL(r.url()).pathname === '/api/v1/plugins/demo/config');
	await wizard.getByRole('button', { name: 'Finish' }).click();
	const tokenBody = JSON.parse((await savedToken).request().postData());
	assert.equal(tokenBody.API_TOKEN, 'tok-e2e-secret');
	assert.notEqual(tokenBody.DEMO_API_KEY, 'key-e2e-secret', 'the stored key goes back masked, never read in the clear');
	await page.getByText('Demo is set up').waitFor();
	await wizard.waitFor({ state: 'detached' });
	const config = await api(run, 'GET', '/plugins/demo/config');
	const token = config.config.find((c) => c.key === 'API_TOKEN');
	assert.ok(token.value && token.value !== 'tok-e2e-secret', `the token is stored and shown masked: ${JSON.stringify(token)}`);
	await page.screenshot({ path: join(shots, 'settings-plugins-setup.png') });

	assert.deepEqual(problems, [], `${problems.length} serious or critical violations:\n${problems.join('\n')}`);
	assert.deepEqual(notBuilt, [], 'no call answered 501');
	assert.deepEqual(pageErrors, []);
	run.passed();
});
