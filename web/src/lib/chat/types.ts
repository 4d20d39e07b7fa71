export type ToolStatus = 'running' | 'success' | 'error';

export interface ToolCard {
	toolId: string;
	name: string;
	label?: string;
	status: ToolStatus;
	request: Record<string, unknown>;
	response?: string;
	outcome?: unknown;
	payload?: Record<string, unknown>;
	startedAt?: number;
	durationMs?: number;
	statusText?: string;
	research?: Record<string, unknown>;
}

export interface Attachment {
	fileId: string;
	filename: string;
	mimeType: string;
	size: number;
	url: string;
}

export interface WorkItem {
	id: string;
	documentId: string;
	title: string;
	kind: string;
	version: number;
	url: string;
	codeUrl?: string;
}

export interface UserItem {
	kind: 'user';
	id: string;
	content: string;
	/** The server's HTML of `content`, where it sent one (dropped when the text changes). */
	html?: string;
	time: string;
	attachments?: Attachment[];
	/** Sent during a turn; its own turn waits for that one to end. */
	queued?: boolean;
}

export interface AssistantItem {
	kind: 'assistant';
	id: string;
	content: string;
	html?: string;
	time: string;
	streaming: boolean;
	tools: ToolCard[];
	attachments: Attachment[];
	workItems: WorkItem[];
	delegateAgentId?: string;
	delegateAgentName?: string;
	/** The employee whose text this bubble collects. */
	agentId: string;
	/** The user stopped the answer before it ended: what came so far is kept, marked. */
	stopped?: boolean;
	/** The model's stream broke off here and the turn asked again: what broke it, and whether these words are kept. */
	cut?: StreamCut;
}

export interface StreamCut {
	error: string;
	attempt: number;
	kept: boolean;
}

export interface ThinkingItem {
	kind: 'thinking';
	id: string;
	content: string;
	duration: string;
}

export interface AskItem {
	kind: 'ask';
	id: string;
	requestId: string;
	prompt: string;
	/** The question's widgets as the employee's tool gave them; askOptions reads them. */
	widgets: unknown[];
	response?: string;
}

export type ChatItem = UserItem | AssistantItem | ThinkingItem | AskItem;

export interface Employee {
	id: string;
	name: string;
	role: string;
	initial: string;
	status: 'online' | 'paused';
	color: string;
	isApp: boolean;
}

export interface TokenUsage {
	input: number;
	output: number;
	cacheRead: number;
	cacheCreation: number;
	overhead: number;
}
