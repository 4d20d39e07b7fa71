// MCP server records as the integrations list gives them, and the body that adds one.

export const MCP_AUTH_TYPES = ['none', 'oauth', 'api_key', 'bearer'] as const;
export type McpAuth = (typeof MCP_AUTH_TYPES)[number];

export interface McpServer {
	id: string;
	name: string;
	serverType: string;
	serverUrl: string | null;
	authType: string;
	isEnabled: boolean;
	connectionStatus: string | null;
	lastError: string | null;
	toolCount: number | null;
}

export type NewIntegration = {
	name: string;
	serverUrl: string;
	serverType: string;
	authType: string;
	apiKey?: string;
	metadata?: { headers: Record<string, string> };
};

type Checked = { ok: true; value: NewIntegration } | { ok: false; error: 'mcp.nameRequired' | 'mcp.urlInvalid' | 'mcp.secretRequired' };

/** The add body for a server at an http(s) address; a bearer token goes as its Authorization header. */
export function newIntegrationBody(name: string, url: string, auth: McpAuth, secret: string): Checked {
	const n = name.trim();
	const u = url.trim();
	if (!n) return { ok: false, error: 'mcp.nameRequired' };
	if (!/^https?:\/\/[^\s/]+\S*$/i.test(u)) return { ok: false, error: 'mcp.urlInvalid' };
	const value: NewIntegration = { name: n, serverUrl: u, serverType: 'http', authType: auth };
	if (auth === 'api_key' || auth === 'bearer') {
		const s = secret.trim();
		if (!s) return { ok: false, error: 'mcp.secretRequired' };
		if (auth === 'api_key') value.apiKey = s;
		else {
			value.authType = 'none';
			value.metadata = { headers: { Authorization: `Bearer ${s}` } };
		}
	}
	return { ok: true, value };
}

/** The two ways to reach a server: an http(s) address, or a local command the program starts (stdio). */
export const MCP_TRANSPORTS = ['http', 'stdio'] as const;
export type McpTransport = (typeof MCP_TRANSPORTS)[number];

export type NewCommandServer = { mcpServers: Record<string, { command: string; args: string[] }> };

/**
 * The add body for a local command server, as an MCP client configuration lists one: the program and its
 * arguments, one per line of `argsText` (blank lines dropped), never split on spaces so an argument keeps
 * its own. Nothing goes through a shell.
 */
export function newCommandBody(
	name: string,
	command: string,
	argsText: string
): { ok: true; value: NewCommandServer } | { ok: false; error: 'mcp.nameRequired' | 'mcp.commandRequired' } {
	const n = name.trim();
	const c = command.trim();
	if (!n) return { ok: false, error: 'mcp.nameRequired' };
	if (!c) return { ok: false, error: 'mcp.commandRequired' };
	const args = argsText
		.split('\n')
		.map((a) => a.trim())
		.filter((a) => a);
	return { ok: true, value: { mcpServers: { [n]: { command: c, args } } } };
}

/** The three tool accesses, as the interface names them. */
export const TOOL_ACCESS = [
	{ value: 'allow', key: 'mcp.access.allow' },
	{ value: 'ask', key: 'mcp.access.ask' },
	{ value: 'deny', key: 'mcp.access.deny' }
] as const;
export type ToolAccess = (typeof TOOL_ACCESS)[number]['value'];

export interface ToolPermission {
	name: string;
	description: string | null;
	effective: string;
	override: string | null;
}

/** The replacement block after one change: every tool's own setting kept, `tool` set (null clears it). */
export function permissionsBody(
	defaultAccess: string,
	tools: ToolPermission[],
	change: { tool: string; access: ToolAccess | null } | { default: ToolAccess }
): { default: string; tools: Record<string, string> } {
	const own: Record<string, string> = {};
	for (const t of tools) if (t.override) own[t.name] = t.override;
	if ('default' in change) return { default: change.default, tools: own };
	if (change.access === null) delete own[change.tool];
	else own[change.tool] = change.access;
	return { default: defaultAccess, tools: own };
}

/**
 * The sign-in a server waits for: "reauth" when its OAuth sign-in expired (a new flow replaces the old token),
 * "signin" when it needs an OAuth sign-in it never had (an OAuth server not connected yet, or any server that
 * asked for one), else null.
 */
export function signInNeed(s: Pick<McpServer, 'authType' | 'connectionStatus'>): 'reauth' | 'signin' | null {
	if (s.connectionStatus === 'needs_reauth') return s.authType === 'oauth' ? 'reauth' : 'signin';
	if (s.authType === 'oauth' && s.connectionStatus !== 'connected') return 'signin';
	return null;
}

/** The sign-in address of an answer ({authUrl}), only when it is an http(s) address. */
export function signInAddress(answer: unknown): string | null {
	const u = answer && typeof answer === 'object' ? (answer as Record<string, unknown>).authUrl : undefined;
	return typeof u === 'string' && /^https?:\/\/[^\s]+$/i.test(u) ? u : null;
}
