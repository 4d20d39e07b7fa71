// An agent's workflows from its settings, in a real browser against the real
// program and the local fake model service: a workflow is made with "New
// workflow", its steps edited and put in order, run by hand and followed on
// its run page until its output shows; "Ask the workflow builder" opens the
// builder's conversation, listed under a readable title, whose proposed edits
// are shown in words and stored only once the user applies them.
//
//   npm run e2e          (needs the program built: ./dev.sh build)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { addFakeProvider, api, completeSetup, notBuiltCalls, openPage, startRun, until } from './browser-run.mjs';
import { axeBothSchemes } from './axe-check.mjs';

async function prepared(t) {
	const run = await startRun(t);
	await addFakeProvider(run);
	await completeSetup(run);
	const page = await openPage(run);
	run.unavailable = notBuiltCalls(page);
	return { run, page };
}

function clean(run) {
	assert.deepEqual(run.pageErrors, [], 'no page error');
	assert.deepEqual(run.unavailable, [], 'no route answered 501');
}

const stepIds = (binding) => (binding.activities ?? []).map((a) => a.id);

test('a workflow is made, its steps edited and ordered, then run by hand and followed', { timeout: 240_000 }, async (t) => {
	const { run, page } = await prepared(t);
	const skills = (await api(run, 'GET', '/extensions')).extensions.map((x) => x.name).sort();
	await page.goto(run.orvo.base + '/assistant/settings/workflows');
	await page.getByRole('heading', { name: 'Workflows', level: 1 }).waitFor();

	await page.getByRole('button', { name: 'New workflow' }).click();
	const form = page.getByRole('form', { name: 'New workflow' });
	await form.getByRole('textbox', { name: 'Name' }).fill('digest');
	await form.getByRole('textbox', { name: 'Description' }).fill('The morning digest');
	await form.getByRole('button', { name: 'Add a step' }).click();
	const first = form.getByRole('group', { name: 'Step 1' });
	await first.getByRole('textbox', { name: 'Step name' }).fill('gather');
	await first.getByRole('combobox', { name: 'Kind' }).selectOption('research');
	await first.getByRole('textbox', { name: 'What it does' }).fill('Gather the news of the day');
	if (skills.length) await first.getByRole('listbox', { name: 'Skills it uses' }).selectOption(skills[0]);
	await form.getByRole('button', { name: 'Add a step' }).click();
	const second = form.getByRole('group', { name: 'Step 2' });
	await second.getByRole('textbox', { name: 'Step name' }).fill('write');
	await second.getByRole('textbox', { name: 'What it does' }).fill('Write the digest');
	// Put "write" first, and a third step that goes again.
	await form.getByRole('button', { name: 'Move write up' }).click();
	await form.getByRole('button', { name: 'Add a step' }).click();
	await form.getByRole('button', { name: 'Remove step-3' }).click();
	const problems = [];
	await axeBothSchemes(page, 'the workflow editor', problems);
	assert.deepEqual(problems, [], 'no serious accessibility violation in the editor');
	await form.getByRole('button', { name: 'Save' }).click();
	await form.waitFor({ state: 'detached' });

	let stored = (await api(run, 'GET', '/agents/assistant/workflows')).workflows.digest;
	assert.ok(stored, 'the workflow is stored');
	assert.equal(stored.trigger.type, 'manual');
	assert.equal(stored.description, 'The morning digest');
	assert.deepEqual(stepIds(stored), ['write', 'gather']);
	const gather = stored.activities[1];
	assert.equal(gather.type, 'research');
	assert.equal(gather.intent, 'Gather the news of the day');
	assert.deepEqual(gather.skills, skills.slice(0, 1));
	await page.getByText('The morning digest · Manual · 2 steps').waitFor();

	// Edited again: "gather" back to the front, "write" says more.
	await page.getByRole('button', { name: 'Edit digest' }).click();
	const edit = page.getByRole('form', { name: 'Edit digest' });
	await edit.getByRole('button', { name: 'Move gather up' }).click();
	await edit.getByRole('group', { name: 'Step 2' }).getByRole('textbox', { name: 'What it does' }).fill('Write the digest in three lines');
	await edit.getByRole('button', { name: 'Save' }).click();
	await edit.waitFor({ state: 'detached' });
	stored = (await api(run, 'GET', '/agents/assistant/workflows')).workflows.digest;
	assert.deepEqual(stepIds(stored), ['gather', 'write']);
	assert.equal(stored.activities[1].intent, 'Write the digest in three lines');
	assert.equal(stored.activities[0].intent, 'Gather the news of the day', 'the unchanged step keeps its intent');
	await page.screenshot({ path: join(run.shots, 'workflows-edited.png'), fullPage: true });

	// A trigger this form does not edit (a folder watch) is kept as it was when the rest changes.
	await api(run, 'POST', '/agents/assistant/workflows', {
		bindingName: 'inbox-folder',
		triggerType: 'folder',
		triggerConfig: { path: '/tmp/in', recursive: true },
		activities: [{ id: 'look', intent: 'Look at the new file' }]
	});
	const listedBefore = (await api(run, 'GET', '/agents/assistant/workflows')).workflows['inbox-folder'].trigger;
	assert.equal(listedBefore.path, '/tmp/in');
	await page.reload();
	await page.getByRole('button', { name: 'Edit inbox-folder' }).click();
	const folder = page.getByRole('form', { name: 'Edit inbox-folder' });
	await folder.getByRole('textbox', { name: 'Description' }).fill('New files');
	await folder.getByRole('button', { name: 'Save' }).click();
	await folder.waitFor({ state: 'detached' });
	const kept = (await api(run, 'GET', '/agents/assistant/workflows')).workflows['inbox-folder'];
	assert.equal(kept.description, 'New files');
	assert.deepEqual(kept.trigger, listedBefore);

	// Run by hand: the first step's answer is held, so the page shows the run going, then its end.
	const held = run.fake.script({ match: 'Gather the news of the day', parts: ['Three ', 'stories today.'], hold: true });
	run.fake.script({ match: 'Write the digest in three lines', parts: ['Digest: ', 'all quiet.'] });
	await page.getByRole('button', { name: 'Run digest' }).click();
	await page.waitForURL((u) => /^\/assistant\/runs\/[^/]+$/.test(u.pathname));
	await page.locator('dd', { hasText: /^running$/ }).waitFor();
	await held.served;
	await page.locator('dt', { hasText: 'Current step' }).waitFor();
	await page.locator('dd', { hasText: /^gather$/ }).waitFor();
	await page.screenshot({ path: join(run.shots, 'workflow-run-going.png'), fullPage: true });
	held.release();
	// No reload: the page follows the run's events.
	await page.locator('dd', { hasText: /^completed$/ }).waitFor();
	await page.locator('.card', { hasText: 'write' }).filter({ hasText: 'completed' }).waitFor();
	await page.getByText(/Digest: all quiet\./).waitFor();
	await page.screenshot({ path: join(run.shots, 'workflow-run-done.png'), fullPage: true });
	clean(run);
	run.passed();
});

test('the workflow builder opens from its button and its proposed edits are applied once confirmed', { timeout: 240_000 }, async (t) => {
	const { run, page } = await prepared(t);
	await api(run, 'POST', '/agents/assistant/workflows', {
		bindingName: 'triage',
		triggerType: 'manual',
		description: 'Sort the mail',
		activities: [{ id: 'classify', type: 'custom', intent: 'Classify the new mail' }]
	});
	await page.goto(run.orvo.base + '/assistant/settings/workflows');
	await page.getByRole('button', { name: 'Ask the workflow builder' }).click();
	await page.waitForURL((u) => u.pathname === '/assistant/workflows/builder');
	const talk = page.getByRole('region', { name: 'Conversation with the workflow builder' });
	await talk.getByText(/I'm the Architect/).waitFor();

	// Listed under a readable title, leading back to this page.
	const chats = page.getByRole('list', { name: 'Chats' });
	const listed = chats.getByRole('link', { name: /Workflow builder/ });
	await listed.waitFor();
	assert.equal(new URL(await listed.evaluate((a) => a.href)).pathname, '/assistant/workflows/builder');
	assert.equal(await chats.getByText('agent:assistant:help:workflow').count(), 0, 'no raw session key in the chat list');

	const ops = {
		ops: [
			{
				op: 'add_activity',
				workflow: 'triage',
				activity: { id: 'urgent-check', type: 'condition', params: { expression: 'subject contains urgent', mode: 'contains' } },
				after: 'classify'
			},
			{
				op: 'add_activity',
				workflow: 'triage',
				activity: { id: 'ping-owner', type: 'notify', intent: 'Notify the owner about the urgent email' },
				after: null
			},
			{ op: 'connect', workflow: 'triage', from: 'urgent-check', to: 'ping-owner', label: 'True' }
		]
	};
	const answer = run.fake.script({
		match: 'notify me when an urgent email arrives',
		parts: ['I added an urgent check ', 'that notifies you.\n\n```workflow-ops\n' + JSON.stringify(ops) + '\n```\n']
	});
	await talk.getByRole('textbox', { name: 'Message the workflow builder' }).fill('notify me when an urgent email arrives');
	await talk.getByRole('button', { name: 'Send' }).click();
	await answer.done;

	// The Architect saw the stored workflows in its instructions.
	const asked = run.fake.requests.find((r) => r.scripted);
	const system = (asked.body.messages ?? [])
		.filter((m) => m.role === 'system')
		.map((m) => m.content)
		.join('\n');
	assert.match(system, /You are the Architect/);
	assert.match(system, /"classify"/);

	const proposal = talk.getByRole('group', { name: 'Proposed edits' });
	await proposal.getByText('Add the step “urgent-check” (condition) to triage after “classify”').waitFor();
	await proposal.getByText('Connect “urgent-check” to “ping-owner” on “True” in triage').waitFor();
	await talk.getByText('I added an urgent check that notifies you.').waitFor();
	assert.equal(await talk.getByText('workflow-ops').count(), 0, 'the edits are not shown as a code block');
	assert.equal(await talk.locator('pre').count(), 0, 'no code block');
	// Nothing is stored before the user applies it.
	assert.deepEqual(stepIds((await api(run, 'GET', '/agents/assistant/workflows')).workflows.triage), ['classify']);
	await page.screenshot({ path: join(run.shots, 'workflow-builder-proposal.png'), fullPage: true });
	const problems = [];
	await axeBothSchemes(page, 'the workflow builder', problems);
	assert.deepEqual(problems, [], 'no serious accessibility violation in the builder');

	await proposal.getByRole('button', { name: 'Apply these edits' }).click();
	await proposal.getByRole('status').filter({ hasText: 'Applied and saved.' }).waitFor();
	const triage = (await api(run, 'GET', '/agents/assistant/workflows')).workflows.triage;
	assert.deepEqual(stepIds(triage), ['classify', 'urgent-check', 'ping-owner']);
	assert.deepEqual(triage.connections, [
		{ from: '__trigger__', to: 'classify' },
		{ from: 'classify', to: 'urgent-check' },
		{ from: 'urgent-check', label: 'True', to: 'ping-owner' }
	]);
	await page
		.getByRole('list', { name: 'Steps of triage' })
		.getByText(/^ping-owner/)
		.waitFor();
	// The Architect's instructions now hold the stored change.
	const messages = await api(run, 'GET', '/chats/' + encodeURIComponent('agent:assistant:help:workflow') + '/messages');
	const prompt = messages.messages.find((m) => m.role === 'system')?.content ?? '';
	assert.match(prompt, /"ping-owner"/);

	// One undo step: the workflows are as they were, and the edits can be applied again.
	await proposal.getByRole('button', { name: 'Undo these edits' }).click();
	await proposal.getByRole('status').filter({ hasText: 'Undone' }).waitFor();
	const undone = (await api(run, 'GET', '/agents/assistant/workflows')).workflows.triage;
	assert.deepEqual(stepIds(undone), ['classify']);
	assert.deepEqual(undone.connections ?? [], []);
	await proposal.getByRole('button', { name: 'Apply these edits' }).click();
	await proposal.getByRole('status').filter({ hasText: 'Applied and saved.' }).waitFor();
	assert.deepEqual(stepIds((await api(run, 'GET', '/agents/assistant/workflows')).workflows.triage), ['classify', 'urgent-check', 'ping-owner']);

	// A proposal that names a workflow the agent does not have is refused whole, and says why.
	const wrong = run.fake.script({
		match: 'also tidy the archive',
		parts: [
			'Done.',
			'\n```workflow-ops\n{"ops":[{"op":"set_description","workflow":"triage","description":"x"},{"op":"remove_activity","workflow":"archive","id":"a"}]}\n```'
		]
	});
	await talk.getByRole('textbox', { name: 'Message the workflow builder' }).fill('also tidy the archive');
	await talk.getByRole('button', { name: 'Send' }).click();
	await wrong.done;
	const second = talk.getByRole('group', { name: 'Proposed edits' }).nth(1);
	await second.getByRole('button', { name: 'Apply these edits' }).click();
	await second.getByRole('status').filter({ hasText: 'Not applied: there is no workflow “archive”' }).waitFor();
	assert.equal((await api(run, 'GET', '/agents/assistant/workflows')).workflows.triage.description, 'Sort the mail');

	// A message found by the chat search leads to this page too, not to a thread.
	await page.getByRole('searchbox', { name: 'Search chats' }).fill('urgent check');
	const hit = page.getByRole('list', { name: 'Search results' }).getByRole('link').first();
	await hit.waitFor();
	assert.equal(new URL(await hit.evaluate((a) => a.href)).pathname, '/assistant/workflows/builder');
	await hit.getByText('Workflow builder').waitFor();

	// Opened again from the chat list, the conversation is still there.
	await page.goto(run.orvo.base + '/assistant/settings/general');
	await page
		.getByRole('list', { name: 'Chats' })
		.getByRole('link', { name: /Workflow builder/ })
		.click();
	await page.waitForURL((u) => u.pathname === '/assistant/workflows/builder');
	await until('the conversation to show again', async () => (await page.getByText('I added an urgent check that notifies you.').count()) === 1);
	await page.screenshot({ path: join(run.shots, 'workflow-builder-applied.png'), fullPage: true });
	clean(run);
	run.passed();
});
