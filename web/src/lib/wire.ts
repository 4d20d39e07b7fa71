// The JSON the server sends, as the interface reads it: the data of the /ws
// frames and the answers of the API. The answers of the built routes come from
// the wire contract (wire.gen.ts, generated from contract/routes.json), so a
// member renamed there fails the check here; the rest are typed by hand with
// every field optional, since the code reads each one with a fallback; values
// whose shape is open (tool input and output, artifacts, widgets) stay unknown
// and are narrowed where they are read.

import type { ApprovalRequest } from './chat/approval';
import type { StoredMessage } from './chat/history';
import type { Answers, ServerFrame } from './wire.gen';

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

/** The model's stream broke off and the turn asks again (its schema is the contract's). */
export type StreamRetryFrame = ServerFrame['stream_retry']['data'];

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
	link?: string | null;
	actionUrl?: string | null;
	agentId?: string | null;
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

/** GET /update/check */
export type UpdateAvailable = Answers['check_update'];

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
	artifact_id?: string;
	artifact_type?: string;
	message?: string;
	tier?: string;
}

/** "dep_pending", typed by hand (the other "dep_*" frames of an install's cascade have their schemas). */
export interface DepFrame {
	reference?: string;
	depType?: string;
	name?: string;
	slug?: string;
	error?: string;
}

export interface PluginFrame {
	plugin?: string;
	slug?: string;
}

export interface AgentEventFrame {
	agentId?: string;
}

export interface AgentUpdatedFrame extends AgentEventFrame {
	name?: string;
	description?: string;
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
	stream_retry: StreamRetryFrame;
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
	update_available: Partial<UpdateAvailable>;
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
	agent_updated: AgentUpdatedFrame;
	run_update: Record<string, unknown>;
	workflow_update: Record<string, unknown>;
	workflow_run_started: Record<string, unknown>;
	workflow_run_completed: Record<string, unknown>;
	workflow_run_failed: Record<string, unknown>;
	agent_activated: AgentEventFrame;
	agent_deactivated: AgentEventFrame;
	agent_installed: AgentEventFrame;
	agent_uninstalled: AgentEventFrame;
	// The install dialog's cascade and sign-ins
	dep_cascade_start: ServerFrame['dep_cascade_start']['data'];
	dep_cascade_complete: ServerFrame['dep_cascade_complete']['data'];
	dep_needs_setup: { items?: unknown[] };
	dep_pending: DepFrame;
	dep_started: ServerFrame['dep_started']['data'];
	dep_installed: ServerFrame['dep_installed']['data'];
	dep_failed: ServerFrame['dep_failed']['data'];
	plugin_installing: ServerFrame['plugin_installing']['data'];
	plugin_installed: ServerFrame['plugin_installed']['data'];
	plugin_auth_complete: PluginFrame;
	plugin_auth_error: PluginFrame & { error?: string };
}

export type FrameType = keyof ServerFrames;

// --- API answers -------------------------------------------------------------------

/** GET /chats/:id/messages */
export interface ChatMessagesAnswer {
	messages?: StoredMessage[];
	totalMessages?: number;
}

/** A chat of GET /agents/:id/chats. */
export interface ChatListRow {
	id?: string;
	title?: string;
	name?: string;
	preview?: string;
	/** A relative-time label in the agent's list; Unix seconds elsewhere. */
	updatedAt?: number | string;
	updatedAtEpoch?: number;
	updated_at?: number;
}

/** GET /agents/:id/chats: the rows, bare or under "chats". */
export type ChatListAnswer = ChatListRow[] | { chats?: ChatListRow[] };

/** POST /agents/:id/chats: the new chat, or a record that names it. */
export interface NewChatAnswer {
	id?: string;
	chatId?: string;
	chat?: { id?: string };
}

/** An agent of GET /agents. */
export interface AgentRow {
	id?: string;
	name?: string;
	displayName?: string;
	source?: string;
	version?: string | null;
	needsSetup?: boolean;
	role?: string;
	description?: string;
	color?: string;
	isApp?: boolean;
	is_app?: boolean;
}

/** An entry of GET /agents/active. */
export interface ActiveAgentRow {
	agentId?: string;
	id?: string;
	name?: string;
}

/** A list of agents, bare or under "agents" or "data". */
export type AgentListAnswer<T> = T[] | { agents?: T[]; data?: T[] };

/** GET /notifications: the notices, bare or under "notifications". */
export type NoticeListAnswer = NoticeFrame[] | { notifications?: NoticeFrame[] };

/** GET /setup/status */
export type SetupStatusAnswer = Answers['setup_status'];

/** GET /user/me */
export type UserAnswer = Answers['get_me'];

/** The profile of GET and PUT /user/me/profile. */
export interface ProfileRecord {
	displayName?: string | null;
	occupation?: string | null;
	location?: string | null;
	timezone?: string | null;
	interests?: unknown[];
	goals?: string | null;
	communicationStyle?: string | null;
	accountType?: string | null;
}

export interface ProfileAnswer {
	profile?: ProfileRecord | null;
}

/** GET /user/me/permissions */
export type PermissionsAnswer = Answers['get_user_permissions'];

/** GET /orvoai/oauth/start */
export interface OAuthStartAnswer {
	state?: string;
	opened?: boolean;
	authorizeUrl?: string;
}

/** GET /orvoai/oauth/status */
export interface OAuthStatusAnswer {
	status?: string;
	email?: string;
	error?: string;
}

/** A profile of GET /providers. */
export interface ProviderProfile {
	id?: string;
	name?: string;
	provider?: string;
	model?: string | null;
	baseUrl?: string | null;
	isActive?: boolean;
	keyError?: string;
}

export interface ProvidersAnswer {
	profiles?: ProviderProfile[];
}

/** POST /providers/:id/test */
export interface ProviderTestAnswer {
	success?: boolean;
	message?: string;
	provider?: string;
}

export interface CatalogueModel {
	id?: string;
	displayName?: string;
	isActive?: boolean;
	capabilities?: string[];
}

export interface CliProviderRow {
	id?: string;
	displayName?: string;
	installHint?: string;
	active?: boolean;
}

export interface TaskRouting {
	general?: string;
	reasoning?: string;
	code?: string;
	vision?: string;
	audio?: string;
	aux?: string;
	fallbacks?: Record<string, string[]>;
}

/** GET /models */
export interface ModelsAnswer {
	models?: Record<string, CatalogueModel[]>;
	taskRouting?: TaskRouting | null;
	cliProviders?: CliProviderRow[];
	availableCLIs?: Record<string, boolean>;
}

/** GET /local-models/status */
export type LocalModelsAnswer = Answers['local_models_status'];

/** GET /local-models/services */
export type LocalServicesAnswer = Answers['find_local_model_services'];

/** GET /agent/status */
export type AgentStatusAnswer = Answers['agent_status'];

/** GET /agent/lanes */
export type LanesAnswer = Answers['list_lanes'];

/** GET /agent/system-info */
export type SystemInfoAnswer = Answers['system_info'];

/** GET /health */
export type HealthAnswer = Answers['health_check'];

/** GET /extensions: the loaded skills with their declared secrets. */
export type ExtensionsAnswer = Answers['list_extensions'];

/** GET /plugins */
export interface PluginsAnswer {
	plugins?: { slug?: string; name?: string }[];
	[k: string]: unknown;
}

/** A workflow approval, learning or update state the inbox reads. */
export interface DecisionAnswer {
	status?: string;
	state?: string;
	[k: string]: unknown;
}

/** GET /agents/:id/stats */
export type AgentStatsAnswer = Answers['agent_stats'];

// ---- Edit and retry: the frame that answers an edited conversation again ----

/** The "rewrite" frame's data: the conversation whose last message, the user's, is answered again. */
export interface RewriteFrameData {
	session_id: string;
	agent_id?: string;
	channel?: string;
}

/** POST /chats/messages/{id}/edit: the body. */
export interface EditMessageBody {
	content: string;
}
