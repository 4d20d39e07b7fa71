// The window shell's side of the page: present only inside the desktop window,
// which injects its IPC object before the page loads.

export interface ShellIpc {
	invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

export function shellIpc(): ShellIpc | null {
	if (typeof window === 'undefined') return null;
	const ipc = window.__ORVO_IPC__;
	return ipc && typeof ipc.invoke === 'function' ? ipc : null;
}

export function insideShell(): boolean {
	return shellIpc() !== null;
}

export async function shellNotify(title: string, body: string): Promise<void> {
	const ipc = shellIpc();
	if (!ipc) return;
	try {
		let granted = !!(await ipc.invoke('plugin:notification|is_permission_granted'));
		if (!granted) granted = (await ipc.invoke('plugin:notification|request_permission')) === 'granted';
		if (granted) await ipc.invoke('plugin:notification|notify', { title, body });
	} catch {
		/* notifications are best effort */
	}
}

/** relPath and saveName of a work item's download link, for the shell's save_artifact. */
export function saveArtifactArgs(href: string, offeredName?: string): { relPath: string; saveName: string } {
	const path = href.split(/[?#]/)[0];
	const at = path.lastIndexOf('/files/');
	const raw = at >= 0 ? path.slice(at + '/files/'.length) : (path.split('/').filter(Boolean).pop() ?? '');
	let relPath = raw;
	try {
		relPath = decodeURIComponent(raw);
	} catch {
		/* keep it as it is */
	}
	const saveName = offeredName || relPath.split('/').filter(Boolean).pop() || relPath;
	return { relPath, saveName };
}

export async function saveArtifact(href: string, offeredName?: string): Promise<boolean> {
	const ipc = shellIpc();
	if (!ipc) return false;
	try {
		await ipc.invoke('save_artifact', saveArtifactArgs(href, offeredName));
	} catch (err) {
		console.error('save artifact failed', err);
	}
	return true;
}

interface SavedWindowState {
	x: number;
	y: number;
	width: number;
	height: number;
}

/**
 * Opens an installed app. Inside the shell it gets a window of its own, "app-{id}" on
 * orvoapp://{id}/, where the user left it (else 1024 x 768); an open one is focused, or
 * closed and made again when focusing fails. In a browser it opens /apps/{id}/ui/.
 */
export async function launchApp(appId: string, title: string, backendBase = ''): Promise<void> {
	const label = `app-${appId}`;
	const ipc = shellIpc();
	if (!ipc) {
		const width = 1024;
		const height = 768;
		const left = Math.max(0, Math.round((window.screen.width - width) / 2));
		const top = Math.max(0, Math.round((window.screen.height - height) / 2));
		// No opener: the app's page never gets a handle on the interface's window.
		window.open(
			`${backendBase}/apps/${encodeURIComponent(appId)}/ui/`,
			label,
			`noopener,width=${width},height=${height},left=${left},top=${top}`
		);
		return;
	}
	const open = (await ipc.invoke('plugin:window|get_all_windows')) as string[];
	if (Array.isArray(open) && open.includes(label)) {
		try {
			await ipc.invoke('plugin:window|set_focus', { label });
			return;
		} catch {
			await ipc.invoke('plugin:window|close', { label }).catch(() => undefined);
		}
	}
	let saved: SavedWindowState | null = null;
	try {
		saved = (await ipc.invoke('get_window_state', { label })) as SavedWindowState | null;
	} catch {
		saved = null;
	}
	await ipc.invoke('plugin:webview|create_webview_window', {
		options: {
			label,
			url: `orvoapp://${appId}/`,
			title,
			width: saved?.width ?? 1024,
			height: saved?.height ?? 768,
			...(saved ? { x: saved.x, y: saved.y } : {}),
			resizable: true
		}
	});
}
