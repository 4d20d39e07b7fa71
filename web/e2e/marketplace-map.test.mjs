// The marketplace map and the category filter against the real program, whose marketplace calls go to a
// small local marketplace peer: the map shows its sections and leads to a category, the filter lists the
// categories and narrows the store to one. Without an answer from the peer both say so in place. Each view
// passes axe in light and dark; an unexpected 501 or a page error fails the test.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { completeSetup, openPage, startRun } from './browser-run.mjs';
import { axeBothSchemes } from './axe-check.mjs';

const CATEGORIES = [
	{ slug: 'sales', name: 'Sales', count: 2 },
	{ slug: 'support', name: 'Support', count: 1 }
];
const PRODUCTS = [
	{ id: 'p-lead', name: 'Lead finder', description: 'Finds leads', type: 'agent', category: 'sales' },
	{ id: 'p-deal', name: 'Deal notes', description: 'Keeps deal notes', type: 'skill', category: 'sales' },
	{ id: 'p-desk', name: 'Help desk', description: 'Answers tickets', type: 'agent', category: 'support' }
];

/** The marketplace side of the cloud on a loopback port; `down` makes every answer a 503. */
async function startMarketplacePeer(token) {
	const state = { down: false, calls: [] };
	const server = createServer((req, res) => {
		const url = new URL(req.url, 'http://127.0.0.1');
		state.calls.push(url.pathname + url.search);
		const json = (status, value) => {
			res.writeHead(status, { 'content-type': 'application/json' });
			res.end(JSON.stringify(value));
		};
		if (req.headers.authorization !== `Bearer ${token}`) return json(401, { error: 'unauthorized' });
		if (state.down) return json(503, { error: 'down for the test' });
		if (url.pathname === '/api/v1/marketplace/map')
			return json(200, {
				sections: [
					{ name: 'Employees by department', categories: CATEGORIES },
					{ name: 'Tools', categories: [] }
				]
			});
		if (url.pathname === '/api/v1/marketplace/categories') return json(200, { categories: CATEGORIES });
		if (url.pathname === '/api/v1/marketplace/browse') return json(200, { products: PRODUCTS });
		if (url.pathname === '/api/v1/products') {
			const c = url.searchParams.get('category');
			const type = url.searchParams.get('type');
			return json(200, { products: PRODUCTS.filter((p) => (!c || p.category === c) && (!type || p.type === type)) });
		}
		json(404, { error: 'not found' });
	});
	await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
	const base = `http://127.0.0.1:${server.address().port}`;
	return { base, state, close: () => new Promise((resolve) => server.close(resolve)) };
}

test('marketplace map and category filter', { timeout: 300_000 }, async (t) => {
	const token = 'cloud-e2e-' + Math.random().toString(36).slice(2);
	const peer = await startMarketplacePeer(token);
	t.after(() => peer.close());
	const run = await startRun(t, { env: { ORVOAI_API_URL: peer.base } });
	const { orvo, shots, pageErrors } = run;
	await completeSetup(run);
	// The cloud account: its sign-in stored as the program keeps it.
	const added = await fetch(orvo.base + '/api/v1/providers', {
		method: 'POST',
		headers: { 'content-type': 'application/json' },
		body: JSON.stringify({ provider: 'orvoai', name: 'OrvoAI', apiKey: token })
	});
	assert.equal(added.status, 200, await added.text());
	const page = await openPage(run);
	const notBuilt = [];
	page.on('response', (r) => {
		if (r.status() === 501 && new URL(r.url()).pathname.startsWith('/api/')) notBuilt.push(r.url());
	});
	const problems = [];

	// --- the category filter narrows the store to one category --------------------------------
	await page.goto(orvo.base + '/marketplace');
	await page.getByRole('heading', { level: 1, name: 'Marketplace' }).waitFor();
	const filter = page.getByRole('navigation', { name: 'Category' });
	await page.getByRole('link', { name: 'Help desk' }).waitFor();
	assert.equal(await filter.getByRole('link', { name: 'All categories' }).getAttribute('aria-current'), 'page');
	await axeBothSchemes(page, '/marketplace', problems);
	await page.emulateMedia({ colorScheme: 'light' });
	const narrowed = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/store/products');
	await filter.getByRole('link', { name: 'Sales' }).click();
	await page.waitForURL((u) => u.pathname === '/marketplace' && u.searchParams.get('category') === 'sales');
	assert.equal(new URL((await narrowed).url()).searchParams.get('category'), 'sales');
	await page.getByRole('link', { name: 'Deal notes' }).waitFor();
	assert.equal(await page.getByRole('link', { name: 'Help desk' }).count(), 0);
	assert.equal(await filter.getByRole('link', { name: 'Sales' }).getAttribute('aria-current'), 'page');
	// The filter keeps the kind chosen beside it, and both narrow the list.
	await page.getByRole('navigation', { name: 'Kinds' }).getByRole('link', { name: 'Skills' }).click();
	await page.waitForURL((u) => u.searchParams.get('kind') === 'skills');
	const both = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/store/products');
	await filter.getByRole('link', { name: 'Sales' }).click();
	await page.waitForURL((u) => u.searchParams.get('kind') === 'skills' && u.searchParams.get('category') === 'sales');
	assert.equal(new URL((await both).url()).searchParams.get('type'), 'skill');
	await page.getByRole('link', { name: 'Deal notes' }).waitFor();
	assert.equal(await page.getByRole('link', { name: 'Lead finder' }).count(), 0);
	await filter.getByRole('link', { name: 'Support' }).click();
	await page.waitForURL((u) => u.searchParams.get('kind') === 'skills' && u.searchParams.get('category') === 'support');
	await page.getByText('Nothing here yet.').waitFor();
	await filter.getByRole('link', { name: 'All categories' }).click();
	await page.waitForURL((u) => u.searchParams.get('kind') === 'skills' && !u.searchParams.has('category'));
	await page.screenshot({ path: join(shots, 'marketplace-filter.png') });

	// --- the map: sections with their categories, leading to the store of one ----------------
	await page.goto(orvo.base + '/marketplace/categories');
	await page.getByRole('heading', { level: 1, name: 'Categories' }).waitFor();
	await page.getByRole('button', { name: 'Map' }).click();
	const map = page.getByRole('region', { name: 'Marketplace map' });
	await map.getByRole('heading', { name: 'Employees by department' }).waitFor();
	assert.equal(await map.getByRole('heading', { name: 'Tools' }).count(), 0, 'a section without categories is left out');
	await map.getByText('2 items').waitFor();
	assert.equal(await page.getByRole('main').count(), 1);
	assert.equal(await page.locator('h1').count(), 1);
	await axeBothSchemes(page, '/marketplace/categories (map)', problems);
	await page.emulateMedia({ colorScheme: 'light' });
	await page.screenshot({ path: join(shots, 'marketplace-map.png') });
	await map.getByRole('link', { name: 'Support' }).click();
	await page.waitForURL((u) => u.pathname === '/marketplace' && u.searchParams.get('category') === 'support');
	await page.getByRole('link', { name: 'Help desk' }).waitFor();
	assert.equal(await page.getByRole('region', { name: 'Marketplace map' }).count(), 0, 'the map closes on a choice');
	assert.ok(peer.state.calls.some((c) => c === '/api/v1/marketplace/map'));

	// --- without the marketplace: both say so in place, the frame stays -----------------------
	const fresh = await startRun(t, { env: { ORVOAI_API_URL: peer.base } });
	await completeSetup(fresh);
	const bare = await openPage(fresh);
	await bare.goto(fresh.orvo.base + '/marketplace');
	await bare.getByRole('heading', { level: 1, name: 'Marketplace' }).waitFor();
	await bare.getByText('not connected to OrvoAI', { exact: true }).waitFor();
	assert.equal(await bare.getByRole('navigation', { name: 'Category' }).count(), 0, 'no filter without categories');
	await bare.getByRole('button', { name: 'Map' }).click();
	await bare.getByRole('region', { name: 'Marketplace map' }).getByText('not connected to OrvoAI', { exact: true }).waitFor();
	await axeBothSchemes(bare, '/marketplace (no account)', problems);

	assert.deepEqual(problems, [], `${problems.length} serious or critical violations:\n${problems.join('\n')}`);
	assert.deepEqual(notBuilt, [], 'no call answered 501');
	assert.deepEqual([...pageErrors, ...fresh.pageErrors], []);
	fresh.passed();
	run.passed();
});
