// A voice call against the C++ realtime speech service of tests/support and
// Chromium's fake microphone: consent first, then Start; the page sends the
// microphone in 100 ms chunks, the service hears a turn and answers it, the
// two lines show in the call and, after Close, in the chat the call was
// bound to, where they are stored. Speaking over an answer cancels it; Stop
// ends the service's connection.
//
//   npm run e2e          (needs the program and the test peers built)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { addFakeProvider, api, completeSetup, notBuiltCalls, openPage, startRun, until } from './browser-run.mjs';
import { startPeers } from './remote-peers.mjs';

const FAKE_MICROPHONE = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];
// 2,400 samples of 16-bit PCM at 24 kHz: one 100 ms chunk.
const CHUNK_BYTES = 4800;

const ev = (json) => ({ json });

test('voice: consent, a spoken turn and its answer, shown and stored in the chat', { timeout: 300_000 }, async (t) => {
	const answerAudio = Buffer.alloc(CHUNK_BYTES).toString('base64');
	const peers = await startPeers(t, {
		vendor: {
			rules: [
				{ on: 'session.update', frames: [ev({ type: 'session.created', session: { conversation: { id: 'conv-e2e' } } })] },
				{
					on: 'binary',
					frames: [
						ev({ type: 'input_audio_buffer.speech_started' }),
						ev({ type: 'conversation.item.input_audio_transcription.updated', transcript: 'What is on today?' }),
						ev({ type: 'input_audio_buffer.speech_stopped' }),
						ev({ type: 'response.created' }),
						ev({ type: 'response.output_audio.delta', delta: answerAudio }),
						ev({ type: 'response.output_audio_transcript.delta', delta: 'Two meetings this afternoon.' }),
						ev({ type: 'response.done' })
					]
				},
				// The next chunk: a second answer starts, and the user speaks over it.
				{
					on: 'binary',
					frames: [
						ev({ type: 'response.created' }),
						ev({ type: 'response.output_audio.delta', delta: answerAudio }),
						ev({ type: 'input_audio_buffer.speech_started' })
					]
				}
			]
		}
	});
	const run = await startRun(t);
	const { orvo, shots, pageErrors } = run;
	await addFakeProvider(run);
	const voiceKey = 'xai-e2e-key';
	await api(run, 'POST', '/providers', { name: 'voice', provider: 'xai', apiKey: voiceKey, baseUrl: peers.vendor });
	await completeSetup(run);
	const page = await openPage(run, undefined, FAKE_MICROPHONE);
	const unexpected = notBuiltCalls(page);

	await page.goto(orvo.base + '/assistant/threads');
	await page.getByRole('button', { name: 'Voice', exact: true }).click();
	const call = page.getByRole('dialog', { name: 'Voice conversation' });
	// Nothing is sent before the user consents.
	await call.getByRole('button', { name: 'Enable voice' }).click();
	assert.equal((await peers.received('vendor')).handshakes.length, 0, 'no call before Start');
	await call.getByRole('button', { name: 'Start' }).click();

	const lines = call.getByRole('list', { name: 'Transcript' });
	await lines.getByText('What is on today?').waitFor();
	await lines.getByText('Two meetings this afternoon.').waitFor();
	await call.getByRole('status').filter({ hasText: 'Listening' }).waitFor();
	await page.screenshot({ path: join(shots, 'voice-call.png') });

	const heard = await peers.received('vendor');
	assert.equal(heard.handshakes.length, 1, JSON.stringify(heard.handshakes));
	assert.equal(heard.handshakes[0].path, '/v1/realtime');
	assert.equal(heard.handshakes[0].authorization, `Bearer ${voiceKey}`);
	assert.equal(heard.frames[0], 'session.update');
	assert.ok(heard.frames.includes('<binary>'), `microphone audio reached the service: ${heard.frames.join(', ')}`);
	assert.ok(heard.binaryBytes > 0 && heard.binaryBytes % CHUNK_BYTES === 0, `audio in whole 100 ms chunks: ${heard.binaryBytes} bytes`);

	// Speaking over the answer interrupts it: the service is told to drop it.
	const cancelled = await until('the interrupted answer to be cancelled', async () => {
		const frames = (await peers.received('vendor')).frames;
		return frames.includes('response.cancel') && frames;
	});
	assert.ok(cancelled.includes('input_audio_buffer.clear'), cancelled.join(', '));
	assert.ok(!cancelled.includes('<close>'), 'the call goes on after the interruption');

	// Stop ends the call with the service; the page is ready for another.
	await call.getByRole('button', { name: 'Stop' }).click();
	await call.getByRole('status').filter({ hasText: 'Ready' }).waitFor();
	await until('the service connection to close', async () => (await peers.received('vendor')).frames.includes('<close>'));
	await call.getByRole('button', { name: 'Start' }).waitFor();

	// Closing the call opens the chat it was bound to, with both lines.
	await call.getByRole('button', { name: 'Close' }).click();
	await page.waitForURL((u) => /^\/assistant\/threads\/[^/]+$/.test(u.pathname));
	const chatId = decodeURIComponent(new URL(page.url()).pathname.split('/').pop());
	await page.getByText('What is on today?').first().waitFor();
	await page.getByText('Two meetings this afternoon.').first().waitFor();
	const stored = await (await fetch(`${orvo.base}/api/v1/chats/${encodeURIComponent(chatId)}/messages`)).text();
	assert.ok(stored.includes('What is on today?') && stored.includes('Two meetings this afternoon.'), stored);
	await page.screenshot({ path: join(shots, 'voice-chat.png') });

	assert.deepEqual(unexpected, [], 'no call answered 501');
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	run.passed();
});

test('voice without a voice provider: the server says why on the socket, and the call shows that reason', { timeout: 180_000 }, async (t) => {
	const run = await startRun(t);
	const { orvo, shots, pageErrors } = run;
	await addFakeProvider(run);
	await completeSetup(run);
	const page = await openPage(run, undefined, FAKE_MICROPHONE);
	const refusals = [];
	page.on('websocket', (ws) => {
		if (!ws.url().includes('/ws/voice/')) return;
		ws.on('framereceived', (f) => {
			try {
				const frame = JSON.parse(String(f.payload));
				if (frame.type === 'Error') refusals.push(frame.message);
			} catch {
				/* audio */
			}
		});
	});

	await page.goto(orvo.base + '/assistant/threads');
	await page.getByRole('button', { name: 'Voice', exact: true }).click();
	const call = page.getByRole('dialog', { name: 'Voice conversation' });
	await call.getByRole('button', { name: 'Enable voice' }).click();
	await call.getByRole('button', { name: 'Start' }).click();
	await until('the server to refuse the call', async () => refusals.length > 0);
	const reason = 'Voice conversation needs a OrvoAI account or an xAI API key (Settings → Providers).';
	assert.deepEqual(refusals, [reason]);
	await call.getByRole('alert').filter({ hasText: reason }).waitFor();
	await page.screenshot({ path: join(shots, 'voice-refused.png') });
	// The microphone, opened meanwhile, is let go; nothing in the page broke.
	assert.equal(await call.getByRole('alert').innerText(), reason);
	assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
	assert.ok(!run.consoleLines.some((l) => /Cannot read properties/.test(l)), 'no script error');
	run.passed();
});
