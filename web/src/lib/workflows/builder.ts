// The workflow builder's conversation: one per agent, kept by the server under
// its own session key, and opened on its own page rather than as a thread.

/** The session key, which is also the id of its chat. */
export function builderSessionKey(agentId: string): string {
	return `agent:${agentId}:help:workflow`;
}

export function isBuilderChat(agentId: string, chatId: string): boolean {
	return chatId === builderSessionKey(agentId);
}

export function builderPath(agentId: string): string {
	return `/${encodeURIComponent(agentId)}/workflows/builder`;
}
