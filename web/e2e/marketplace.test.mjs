// The marketplace pages and /pricing against the real program with no cloud
// account: each page keeps its frame, one main landmark and one h1, says in
// place why it has nothing to show (the server's reason, under one notice
// that leads to where the account is linked), and passes axe in light and dark. No call
// may answer 501.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { completeSetup, openPage, startRun } from './browser-run.mjs';
import { axeBothSchemes } from './axe-check.mjs';

test('marketplace pages and pricing without a cloud account', { timeout: 300_000 }, async (t) => {
	const run = await startRun(t);
	const { orvo, shots, pageErrors } = run;
	await completeSetup(run);
	const page = await openPage(run);
	const unavailable = [];
	page.on('response', (r) => {
		if (r.status() === 501) unavailable.push(r.url());
	});
	const problems = [];

	// Each tab gives the server's reason, under one notice that leads to where the account is linked.
	const NO_ACCOUNT = 'not connected to OrvoAI';
	const pages = [
		['/marketplace/categories', 'Categories', NO_ACCOUNT],
		['/marketplace/categories/sales', 'Categories', NO_ACCOUNT],
		['/marketplace/installed', 'Installed', NO_ACCOUNT],
		['/marketplace/search?q=mail', 'Results for “mail”', NO_ACCOUNT],
		['/marketplace/search', 'Search', 'Type a search in the box above.'],
		['/marketplace/shared', 'Shared with you', NO_ACCOUNT],
		['/marketplace/skills/demo', 'Product', NO_ACCOUNT],
		['/marketplace/widgets/demo', 'Product not found', null],
		['/pricing', 'Pricing', 'Not available yet']
	];
	for (const [path, heading, text] of pages) {
		await page.goto(orvo.base + path);
		await page.getByRole('heading', { level: 1, name: heading, exact: true }).waitFor();
		if (text) await page.getByText(text, { exact: true }).waitFor();
		assert.equal(await page.getByText(/^Failed to load/).count(), 0, `${path}: the reason, not "Failed to load"`);
		if (path.startsWith('/marketplace')) {
			const notice = page.getByRole('note').filter({ hasText: 'The marketplace needs an Orvo account.' });
			await notice.waitFor();
			assert.equal(await notice.getByRole('link', { name: 'Connect your Orvo account in Settings → Account' }).getAttribute('href'), '/settings/account');
		}
		assert.equal(await page.getByRole('main').count(), 1, `${path}: one main landmark`);
		assert.equal(await page.locator('h1').count(), 1, `${path}: one h1`);
		await axeBothSchemes(page, path, problems);
		await page.emulateMedia({ colorScheme: 'light' });
	}
	await page.screenshot({ path: join(shots, 'pricing.png') });

	// The pricing page leads back to billing.
	await page.getByRole('link', { name: 'Back to billing' }).click();
	await page.waitForURL((u) => u.pathname === '/settings/billing');

	// The layout's search box opens the search page for its text.
	await page.goto(orvo.base + '/marketplace/categories');
	await page.getByRole('searchbox', { name: 'Search the marketplace' }).fill('  calendar sync ');
	await page.keyboard.press('Enter');
	await page.waitForURL((u) => u.pathname === '/marketplace/search' && u.searchParams.get('q') === 'calendar sync');
	await page.getByRole('heading', { level: 1, name: 'Results for “calendar sync”' }).waitFor();
	await page.screenshot({ path: join(shots, 'marketplace-search.png') });

	assert.deepEqual(problems, [], `${problems.length} serious or critical violations:\n${problems.join('\n')}`);
	assert.deepEqual(unavailable, [], 'no call answered 501');
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
