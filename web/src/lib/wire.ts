// The JSON the server sends, as the interface reads it: the data of the /ws
// frames and the answers of the API. Every field is optional, since the code
// reads each one with a fallback; values whose shape is open (tool input and
// output, artifacts, widgets) stay unknown and are narrowed where they are read.

import type { ApprovalRequest } from './chat/approval';
import type { StoredMessage } from './chat/history';

// --- socket frames ---------------------------------------------------------------

/** The fields every frame of a run carries. */
export interface RunFrame {
	session_id?: string | null;
	agentId?: string;
	originAgentId?: string;
	turn_id?: string;
}

export interface ChatStreamFrame extends RunFrame {
	content?: string;
	chunk?: string;
	done?: boolean;
}

export interface ThinkingFrame extends RunFrame {
	content?: string;
}

export interface ToolStartFrame extends RunFrame {
	tool_id?: string;
	tool?: string;
	label?: string;
	input?: unknown;
}

export interface ToolResultFrame extends RunFrame {
	tool_id?: string;
	tool_name?: string;
	result?: unknown;
	is_error?: boolean;
	outcome?: unknown;
	payload?: Record<string, unknown> | null;
}

export interface ChatCompleteFrame extends RunFrame {
	artifacts?: unknown;
	error?: string;
	stop_reason?: string;
	stop_notice?: string;
	skipped?: boolean;
}

export interface ChatMessageFrame extends RunFrame {
	id?: string;
	content?: string;
	text?: string;
	html?: string;
	createdAt?: number;
	artifacts?: unknown;
}

export interface ChatErrorFrame extends RunFrame {
	error?: string;
}

export interface UsageFrame extends RunFrame {
	input_tokens?: number;
	output_tokens?: number;
	cache_read_input_tokens?: number;
	cache_creation_input_tokens?: number;
	overhead_tokens?: number;
}

/** A run's rate-limit note carries message; the account's quota note carries text. */
export interface QuotaWarningFrame extends RunFrame {
	message?: string;
	text?: string;
}

export interface AskRequestFrame extends RunFrame {
	request_id?: string;
	prompt?: string;
	widgets?: unknown;
}

export interface SubagentProgressFrame extends RunFrame {
	current_operation?: string;
}

export interface ResearchProgressFrame extends RunFrame {
	data?: Record<string, unknown>;
}

export interface SessionResetFrame extends RunFrame {
	success?: boolean;
	newChatId?: string;
	error?: string;
}

export interface VoiceMessageFrame {
	chatId?: string;
}

export interface ChatTitleFrame {
	chatId?: string;
	title?: string;
}

export interface NoticeFrame {
	id?: string | number;
	type?: string;
	title?: string;
	message?: string;
	body?: string;
	link?: string;
	actionUrl?: string;
	agentId?: string;
	createdAt?: number;
	readAt?: number | string | null;
}

export interface ExtensionDisconnectedFrame {
	reason?: string;
}

export interface AgentStatusFrame {
	status?: string;
	agentName?: string;
	message?: string;
}

export interface AuthUrlFrame {
	url?: string;
}

export interface UpdateAvailable {
	available?: boolean;
	latestVersion?: string;
	currentVersion?: string;
	canAutoUpdate?: boolean;
}

export interface UpdateProgressFrame {
	percent?: number;
}

export interface UpdateErrorFrame {
	error?: string;
	message?: string;
}

export interface SystemEventFrame {
	level?: string;
	message?: string;
}

export interface ArtifactUpdatesFrame {
	count?: number;
}

export interface ArtifactUpdateAppliedFrame {
	type?: string;
	version?: string;
}

export interface ArtifactUpdateFailedFrame {
	error?: string;
}

export interface PlanChangedFrame {
	plan?: string;
}

export interface CodeProcessingFrame {
	status_message?: string;
	interactive?: boolean;
}

export interface CodeResultFrame {
	success?: boolean;
	error?: string;
	artifact_name?: string;
	message?: string;
}

/** The data of each frame type the interface listens to. */
export interface ServerFrames {
	chat_stream: ChatStreamFrame;
	thinking: ThinkingFrame;
	tool_start: ToolStartFrame;
	tool_result: ToolResultFrame;
	chat_complete: ChatCompleteFrame;
	chat_message: ChatMessageFrame;
	chat_cancelled: RunFrame;
	chat_error: ChatErrorFrame;
	usage: UsageFrame;
	quota_warning: QuotaWarningFrame;
	ask_request: AskRequestFrame;
	subagent_progress: SubagentProgressFrame;
	research_progress: ResearchProgressFrame;
	session_reset: SessionResetFrame;
	voice_message: VoiceMessageFrame;
	chat_created: RunFrame;
	chat_title_updated: ChatTitleFrame;
	notification: NoticeFrame;
	notification_created: NoticeFrame;
	browser_extension_disconnected: ExtensionDisconnectedFrame;
	agent_status: AgentStatusFrame;
	plugin_auth_url: AuthUrlFrame;
	update_available: UpdateAvailable;
	update_progress: UpdateProgressFrame;
	update_ready: Record<string, never>;
	update_error: UpdateErrorFrame;
	system_event: SystemEventFrame;
	artifact_updates_available: ArtifactUpdatesFrame;
	artifact_update_applied: ArtifactUpdateAppliedFrame;
	artifact_update_failed: ArtifactUpdateFailedFrame;
	approval_request: ApprovalRequest;
	plan_changed: PlanChangedFrame;
	code_processing: CodeProcessingFrame;
	code_result: CodeResultFrame;
}

export type FrameType = keyof ServerFrames;

// --- API answers -------------------------------------------------------------------

/** GET /api/v1/chats/:id/messages */
export interface ChatMessagesAnswer {
	messages?: StoredMessage[];
	totalMessages?: number;
}

/** A chat of GET /api/v1/agents/:id/chats. */
export interface ChatListRow {
	id?: string;
	title?: string;
	updatedAt?: number;
	updated_at?: number;
}

/** GET /api/v1/agents/:id/chats: the rows, bare or under "chats". */
export type ChatListAnswer = ChatListRow[] | { chats?: ChatListRow[] };

/** POST /api/v1/agents/:id/chats: the new chat, or a record that names it. */
export interface NewChatAnswer {
	id?: string;
	chatId?: string;
	chat?: { id?: string };
}

/** An agent of GET /api/v1/agents. */
export interface AgentRow {
	id?: string;
	name?: string;
	role?: string;
	description?: string;
	color?: string;
	isApp?: boolean;
	is_app?: boolean;
}

/** A list of agents, bare or under "agents" or "data". */
export type AgentListAnswer<T> = T[] | { agents?: T[]; data?: T[] };

/** GET /api/v1/notifications: the notices, bare or under "notifications". */
export type NoticeListAnswer = NoticeFrame[] | { notifications?: NoticeFrame[] };

/** GET /api/v1/setup/status */
export interface SetupStatusAnswer {
	setupComplete?: boolean;
}

// ---- Edit and retry: the frame that answers an edited conversation again ----

/** The "rewrite" frame's data: the conversation whose last message, the user's, is answered again. */
export interface RewriteFrameData {
	session_id: string;
	agent_id?: string;
	channel?: string;
}

/** POST /api/v1/chats/messages/{id}/edit: the body. */
export interface EditMessageBody {
	content: string;
}
