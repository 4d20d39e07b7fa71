// Globals of the page.

import type { ShellIpc } from '$lib/shell';

declare global {
	interface Window {
		/** The desktop window's IPC object, injected before the page loads; absent in a browser. */
		__ORVO_IPC__?: ShellIpc;
		/** Set by the root layout: lets the desktop window's menu check for updates. */
		__ORVO_CHECK_UPDATE__?: () => Promise<'available' | 'latest' | 'error'>;
		/** The first requests (each answer's status and text) and the clock format, started by the page shell (app.html). */
		__ORVO_EARLY__?: { answers: Record<string, Promise<{ status: number; text: string }>>; clock: Intl.DateTimeFormat | null };
	}
}

export {};
