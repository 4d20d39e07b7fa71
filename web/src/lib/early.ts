// The first page's requests start in the page shell, before its styles and
// code load: the start-up check (health, setup state) and, at a chat's
// address, the agents and the chat's last messages, each asked as the code
// asks it. Each answer's text is read as it arrives, so that the code, taking
// it once (takeEarly, readEarly), has it without waiting for another task:
// the start-up check, the page and the chat's messages then render in the
// same task, one frame. What nobody took within a few seconds is dropped. The messages' clock format is
// readied meanwhile too: a page's first date formatter reads the locale and
// time zone data, tens of milliseconds the code would otherwise wait for.
//
// The shell's script is written into the page when it is built (hooks.server.ts),
// from the same path builders the code uses.

import { paths, readText, type ReadAnswer } from './api';
import { TUNNEL_PREFIX } from './backend';
import { KEYS } from './storage';

interface ShellPaths {
	/** The tunnel's prefix of a page path (backend.ts). */
	tunnel: string;
	token: string;
	health: string;
	setup: string;
	agents: string;
	/** The chat's messages: before and after its id. */
	messages: [string, string];
	/** The chat page's code and styles (paths from the site's root), asked with its data. */
	chatCode: string[];
	/** The messages' clock format (CLOCK_FORMAT). */
	clock: Intl.DateTimeFormatOptions;
}

// Runs in the shell as it is (no imports, old syntax): its text goes into the page.
function shellStart(p: ShellPaths) {
	var loc = window.location;
	var prefix = (new RegExp(p.tunnel).exec(loc.pathname) || [''])[0];
	var path = loc.pathname.slice(prefix.length);
	if (path === '/chat-embed' || path.indexOf('/chat-embed/') === 0) return;
	var base = loc.origin + prefix;
	var early = { answers: {} as Record<string, Promise<ReadAnswer>>, clock: null as Intl.DateTimeFormat | null };
	window.__ORVO_EARLY__ = early;
	var token = null;
	try {
		token = localStorage.getItem(p.token);
	} catch (e) {
		token = null;
	}
	var headers: Record<string, string> = { 'Content-Type': 'application/json' };
	if (token) headers.Authorization = 'Bearer ' + token;
	function ask(at: string, init: RequestInit) {
		var answer = fetch(base + at, init).then(function (r) {
			return r.text().then(function (text) {
				return { status: r.status, text: text };
			});
		});
		answer.catch(function () {});
		early.answers[base + at] = answer;
	}
	ask(p.health, { credentials: 'include' });
	var api: RequestInit = { method: 'GET', headers: headers, credentials: 'include' };
	ask(p.setup, api);
	var chat = /^\/[^/]+\/threads\/([^/]+)$/.exec(path);
	if (chat) {
		ask(p.agents, api);
		ask(p.messages[0] + chat[1] + p.messages[1], api);
		for (var i = 0; i < p.chatCode.length; i++) {
			var link = document.createElement('link');
			var css = /\.css$/.test(p.chatCode[i]);
			link.rel = css ? 'stylesheet' : 'modulepreload';
			link.setAttribute('href', p.chatCode[i]);
			document.head.appendChild(link);
		}
	}
	setTimeout(function () {
		early.answers = {};
	}, 5000);
	// The page's thread makes the clock format while the code loads, unless a
	// worker can read the locale and time zone data first: that data is the
	// page process's, so the page's own formatter then takes well under a
	// millisecond, and the page's thread stays free for the answers coming in.
	function clockHere() {
		setTimeout(function () {
			try {
				early.clock = new Intl.DateTimeFormat([], p.clock);
				early.clock.format(0);
			} catch (e) {
				early.clock = null;
			}
		}, 0);
	}
	try {
		var code = URL.createObjectURL(
			new Blob(['new Intl.DateTimeFormat([], ' + JSON.stringify(p.clock) + ').format(0); postMessage(0);'], { type: 'text/javascript' })
		);
		var worker = new Worker(code);
		var done = function (ok: boolean) {
			worker.terminate();
			URL.revokeObjectURL(code);
			if (!ok) clockHere();
		};
		worker.onmessage = function () {
			done(true);
		};
		worker.onerror = function () {
			done(false);
		};
	} catch (e) {
		clockHere();
	}
}

const ID = 'chat-id';

/** How a message's time is shown: the shell readies this format, the chat view uses it. */
export const CLOCK_FORMAT: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit' };

/** The shell's script element; `chatCode`: the chat page's built files (lib/server/routeCode.ts). */
export function shellScript(chatCode: string[] = []): string {
	const [before, after] = paths.listChatMessages(ID).split(ID);
	const p: ShellPaths = {
		tunnel: TUNNEL_PREFIX.source,
		token: KEYS.token,
		health: '/health',
		setup: paths.setupStatus(),
		agents: paths.listAgents(),
		messages: [before, after],
		chatCode,
		clock: CLOCK_FORMAT
	};
	return `<script>(${shellStart.toString()})(${JSON.stringify(p)});</script>`;
}

function early() {
	return typeof window === 'undefined' ? undefined : window.__ORVO_EARLY__;
}

/** The answer the shell already asked for at this address (a plain GET), once; else null. */
export function takeEarly(url: string): Promise<ReadAnswer> | null {
	const e = early();
	const answer = e?.answers[url];
	if (!e || !answer) return null;
	delete e.answers[url];
	return answer;
}

/** readText, answered by the shell's request when it asked the same GET already. */
export function readEarly(input: string, init?: RequestInit): Promise<ReadAnswer> {
	const method = (init?.method ?? 'GET').toUpperCase();
	if (method === 'GET' && init?.body == null) {
		const answer = takeEarly(input);
		if (answer) return answer;
	}
	return readText(input, init);
}

/** The clock format the shell made, if it did. */
export function earlyClock(): Intl.DateTimeFormat | null {
	return early()?.clock ?? null;
}
