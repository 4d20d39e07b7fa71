// The settings navigation: every page in its order, and which of them show.

export interface SettingsPage {
	id: string;
	label: string;
	/** Shown only in developer mode. */
	developer?: boolean;
}

export const SETTINGS_PAGES: SettingsPage[] = [
	{ id: 'account', label: 'Account' },
	{ id: 'profile', label: 'Profile' },
	{ id: 'billing', label: 'Billing' },
	{ id: 'usage', label: 'Usage' },
	{ id: 'agents', label: 'Agents' },
	{ id: 'skills', label: 'Skills' },
	{ id: 'plugins', label: 'Plugins' },
	{ id: 'mcp', label: 'MCP' },
	{ id: 'browser', label: 'Browser' },
	{ id: 'updates', label: 'Updates' },
	{ id: 'providers', label: 'Providers' },
	{ id: 'routing', label: 'Routing', developer: true },
	{ id: 'secrets', label: 'Secrets', developer: true },
	{ id: 'events', label: 'System Events', developer: true },
	{ id: 'permissions', label: 'Permissions' },
	{ id: 'status', label: 'Status' },
	{ id: 'developer', label: 'Developer' },
	{ id: 'about', label: 'About' }
];

/** The pages the navigation lists: Providers always, so that an active provider can still be edited. */
export function visibleSettings(devMode: boolean): SettingsPage[] {
	return SETTINGS_PAGES.filter((p) => !p.developer || devMode);
}
