// Chat titles as the lists show them.

/**
 * A one-line text as plain words: Markdown emphasis, code ticks, links,
 * heading and quote marks are taken off (chat titles come from the model and
 * often carry them). The words themselves are kept.
 */
export function plainTitle(text: string): string {
	return text
		.replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
		.replace(/(\*\*|__|~~)(?=\S)(.+?)(?<=\S)\1/g, '$2')
		.replace(/(^|[^\w*])[*_](?=\S)(.+?)(?<=\S)[*_](?=[^\w*]|$)/g, '$1$2')
		.replace(/`+([^`]*)`+/g, '$1')
		.replace(/^\s*(#{1,6}|>|[-*+])\s+/, '')
		.replace(/\s+/g, ' ')
		.trim();
}
