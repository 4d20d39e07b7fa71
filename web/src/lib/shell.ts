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
		let granted = !!(await ipc.invoke('notification|is_permission_granted'));
		if (!granted) granted = (await ipc.invoke('notification|request_permission')) === 'granted';
		if (granted) await ipc.invoke('notification|notify', { title, body });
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
