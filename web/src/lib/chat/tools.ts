// Tool cards: what the employee is doing, and the labels of cards from stored history.

const PHRASES: Record<string, string> = {
	bash: 'running a command',
	grep: 'searching files',
	glob: 'finding files',
	read: 'reading a file',
	write: 'writing a file',
	edit: 'editing a file',
	web: 'searching the web',
	browser: 'reading a page',
	bot: 'thinking it through',
	desktop: 'using the desktop',
	event: 'checking the schedule',
	kinn: 'sending a message',
	os: 'checking the workspace'
};

export function toolPhrase(tool: string | undefined | null): string {
	return (tool && Object.prototype.hasOwnProperty.call(PHRASES, tool) && PHRASES[tool]) || 'working';
}

/** A tool input arrives as JSON text or as an object; text that does not parse is an empty request. */
export function parseToolInput(input: unknown): Record<string, unknown> {
	if (input && typeof input === 'object' && !Array.isArray(input)) return input as Record<string, unknown>;
	if (typeof input === 'string') {
		try {
			const v = JSON.parse(input);
			return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
		} catch {
			return {};
		}
	}
	return {};
}

/** Text as it comes; anything else as JSON indented by two spaces. */
export function responseText(result: unknown): string {
	if (typeof result === 'string') return result;
	if (result === undefined) return '';
	return JSON.stringify(result, null, 2);
}

function str(v: unknown): string {
	return typeof v === 'string' ? v : '';
}

export function historyLabel(name: string, input: Record<string, unknown>): string {
	const resource = str(input.resource);
	const action = str(input.action);
	if (name === 'plugin') {
		const word = str(input.command).trim().split(/\s+/)[0] ?? '';
		if (resource && word) return `${resource}: ${word}`;
		return resource || 'plugin';
	}
	if (name === 'app') {
		return `${action} ${str(input.app)}`.trim() || name;
	}
	if (name === 'agent' && resource === 'task' && action === 'spawn') {
		const description = str(input.description);
		if (description) return description;
		const prompt = str(input.prompt);
		if (prompt) return prompt.length > 60 ? prompt.slice(0, 57) + '...' : prompt;
		return 'spawning sub-agent';
	}
	if (resource && action) return `${resource}: ${action}`;
	if (resource) return resource;
	if ((name === 'event' || name === 'skill') && action) return action;
	return name;
}

/** A file the tool call wrote that the program serves by its id (the result's payload), or null. */
export function producedFile(payload: Record<string, unknown> | undefined): { id: string; name: string } | null {
	if (payload?.kind !== 'produced_file') return null;
	const file = payload.file as Record<string, unknown> | undefined;
	const id = typeof file?.id === 'string' ? file.id : '';
	if (!/^[0-9a-f]{32}$/.test(id)) return null;
	return { id, name: typeof file?.name === 'string' && file.name ? file.name : 'file' };
}

/** A PDF or a picture opens in place; any other file is downloaded. */
export function opensInPlace(name: string): boolean {
	return /\.(pdf|png|jpe?g|gif|webp)$/i.test(name);
}
