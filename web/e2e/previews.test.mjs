// The work panel's previews of real generated documents, served by the
// program from its files folder: a PDF drawn page by page, a Word document
// rendered, and a workbook shown one table per sheet with the 500-row rule.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { addFakeProvider, completeSetup, openPage, startRun } from './browser-run.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));

function sql(home, statement) {
	execFileSync('sqlite3', ['-cmd', '.timeout 5000', join(home, 'data', 'orvo.db'), statement]);
}

test('preview a generated PDF, DOCX and XLSX in the work panel', { timeout: 300_000 }, async (t) => {
	const run = await startRun(t);
	const { orvo, shots, pageErrors } = run;
	const page = await openPage(run);
	await addFakeProvider(run);
	await completeSetup(run);

	execFileSync('python3', [join(HERE, 'make-documents.py'), join(orvo.home, 'files', 'out')]);
	const r = await fetch(orvo.base + '/api/v1/agents/assistant/chats', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
	const chat = await r.json();
	assert.equal(r.status, 200, JSON.stringify(chat));
	const chatId = chat.id ?? chat.chat?.id;
	assert.ok(chatId, 'a chat id');
	const artifacts = ['report.pdf', 'letter.docx', 'figures.xlsx'].map((f) => ({ documentId: f, url: `/api/v1/files/out/${f}`, filename: f }));
	const meta = JSON.stringify({ artifacts }).replaceAll("'", "''");
	sql(
		orvo.home,
		`INSERT INTO chat_messages (id, chat_id, role, content, metadata, created_at) VALUES ('m-user', '${chatId}', 'user', 'Make the documents', NULL, unixepoch() - 5), ('m-docs', '${chatId}', 'assistant', 'Here they are.', '${meta}', unixepoch());`
	);

	await page.goto(`${orvo.base}/assistant/threads/${chatId}`);
	await page.getByText('Here they are.').first().waitFor();
	await page.getByRole('button', { name: /^Work/ }).click();
	const panel = page.getByRole('complementary', { name: 'Work' });
	const open = async (name) => {
		if (await panel.getByRole('button', { name: 'All documents' }).count()) await panel.getByRole('button', { name: 'All documents' }).click();
		await panel.getByRole('button', { name: new RegExp(name.replace('.', '\\.')) }).click();
	};

	await open('report.pdf');
	const pageImage = panel.getByRole('img', { name: 'Page 1' });
	await pageImage.waitFor();
	const size = await pageImage.evaluate((c) => [c.width, c.height]);
	assert.deepEqual(size, [Math.floor(612 * 1.4), Math.floor(792 * 1.4)], 'drawn at scale 1.4');
	const inked = await pageImage.evaluate((c) => {
		const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
		for (let i = 0; i < d.length; i += 4) if (d[i] < 128 && d[i + 3] > 0) return true;
		return false;
	});
	assert.ok(inked, 'the page has its text drawn');
	await page.screenshot({ path: join(shots, 'preview-pdf.png') });

	await open('letter.docx');
	await panel.getByText('Dear reader, this letter was generated.').waitFor();
	await page.screenshot({ path: join(shots, 'preview-docx.png') });

	await open('figures.xlsx');
	const summary = panel.getByRole('region', { name: 'Summary' });
	await summary.getByRole('cell', { name: 'Rent' }).waitFor();
	const ledger = panel.getByRole('region', { name: 'Ledger' });
	await ledger.getByText('Showing first 500 of 700 rows.').waitFor();
	assert.equal(await ledger.locator('tbody tr').count(), 500);
	await page.screenshot({ path: join(shots, 'preview-xlsx.png') });

	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});
