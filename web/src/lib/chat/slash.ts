import type { MessageKey } from '../locales/en';

export interface SlashCommand {
	name: string;
	arg?: string;
	description: MessageKey;
	category: MessageKey;
}

export const SLASH_COMMANDS: SlashCommand[] = [
	{ name: '/new', description: 'slash.new', category: 'slash.cat.session' },
	{ name: '/clear', description: 'slash.clear', category: 'slash.cat.session' },
	{ name: '/compact', description: 'slash.compact', category: 'slash.cat.session' },
	{ name: '/model', arg: '[name]', description: 'slash.model', category: 'slash.cat.info' },
	{ name: '/help', description: 'slash.help', category: 'slash.cat.info' },
	{ name: '/status', description: 'slash.status', category: 'slash.cat.info' }
];

/** The commands offered for the composer's text, or null when the list stays closed. */
export function slashMatches(text: string): SlashCommand[] | null {
	if (!text.startsWith('/') || /\s/.test(text)) return null;
	const q = text.toLowerCase();
	return SLASH_COMMANDS.filter((c) => c.name.startsWith(q));
}

const SESSION_COMMANDS = new Set(SLASH_COMMANDS.map((c) => c.name));

/**
 * Whether the server answers `text` itself, as a session command: a text
 * that starts with the slash, whose first word (up to a space) is one of
 * the commands above in any case. Such a text is neither stored nor run.
 */
export function isSessionCommand(text: string): boolean {
	if (!text.startsWith('/')) return false;
	const trimmed = text.trim();
	const space = trimmed.indexOf(' ');
	return SESSION_COMMANDS.has((space < 0 ? trimmed : trimmed.slice(0, space)).toLowerCase());
}
