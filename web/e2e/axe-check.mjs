// axe-core over the page as it stands, in the light and the dark colour
// scheme: the serious and critical violations found, one line each.
//
//   const problems = [];
//   await axeBothSchemes(page, '/inbox', problems);

import { createRequire } from 'node:module';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

/** The serious and critical violations axe finds on the page as it stands. */
export async function violations(page) {
	await page.waitForLoadState('networkidle');
	await page.locator('.spinner').waitFor({ state: 'detached' });
	if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE });
	const found = await page.evaluate(async () => {
		const r = await window.axe.run(document, { resultTypes: ['violations'] });
		return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.slice(0, 3).map((n) => `${n.target.join(' ')}: ${n.failureSummary}`) }));
	});
	return found.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

/** Scans the page in both schemes and adds what it finds to `problems`. */
export async function axeBothSchemes(page, label, problems) {
	for (const scheme of ['light', 'dark']) {
		await page.emulateMedia({ colorScheme: scheme });
		const theme = scheme === 'dark' ? 'dark' : 'clean';
		await page.waitForFunction((th) => document.documentElement.dataset.theme === th, theme);
		for (const v of await violations(page)) problems.push(`${label} (${scheme}): ${v.impact} ${v.id}\n    ${v.nodes.join('\n    ')}`);
	}
}
