// Readable names for the Activity page's sessions, whose stored names are
// keys such as "agent:assistant:thread:<chat id>".

export interface SessionTitleParts {
	/** The agent's name by its id. */
	agentName: (id: string) => string;
	/** The title of a chat by its id, when known. */
	chatTitle: (chatId: string) => string | undefined;
	/** "Chat with {agent}" and "{agent} · {what}", filled in. */
	chatWith: (agent: string) => string;
	agentPart: (agent: string, what: string) => string;
}

/** The session's label: the user's own label, else its chat's title, else words made of its key. */
export function sessionTitle(s: { name: string | null; customLabel?: string | null; activeChatId?: string | null }, parts: SessionTitleParts): string {
	if (s.customLabel) return s.customLabel;
	const name = s.name ?? '';
	const m = /^agent:([^:]+)(?::(.*))?$/.exec(name);
	const chatId = m?.[2]?.startsWith('thread:') ? m[2].slice('thread:'.length) : s.activeChatId;
	const title = chatId ? parts.chatTitle(chatId) : undefined;
	if (title) return title;
	if (!m) return name;
	const agent = parts.agentName(m[1]);
	const rest = m[2] ?? '';
	if (!rest || rest.startsWith('thread:')) return parts.chatWith(agent);
	return parts.agentPart(agent, rest.split(':').join(' '));
}

/** Where a session leads: its chat, when it has one. */
export function sessionHref(s: { name: string | null; scopeId?: string | null; activeChatId?: string | null }): string | null {
	const m = /^agent:([^:]+):thread:(.+)$/.exec(s.name ?? '');
	if (m) return `/${m[1]}/threads/${m[2]}`;
	if (s.activeChatId && s.scopeId) return `/${s.scopeId}/threads/${s.activeChatId}`;
	return null;
}
