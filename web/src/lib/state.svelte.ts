// The state the root layout and the pages share. Each field is a rune: reading
// it in a component, $derived or $effect tracks it, and assigning a new value
// updates every reader. Lists and records are replaced whole, never changed in place.

import type { ApprovalRequest } from './chat/approval';
import type { Employee } from './chat/types';
import type { ProfileRecord } from './wire';
import type { DepRow } from './installDeps';

export type ToastType = 'success' | 'error' | 'warning' | 'info';
export interface Toast {
	id: number;
	type: ToastType;
	message: string;
	action?: { label: string; url: string };
}

export interface InstallState {
	code: string;
	type: string;
	status: 'installing' | 'setup' | 'done' | 'error';
	text: string;
	interactive: boolean;
	/** The installed agent or app that still has setup steps ("setup"). */
	agentId?: string;
	name?: string;
}

export interface Notice {
	id: string;
	type: string;
	title: string;
	body: string;
	link?: string;
	agentId?: string;
	createdAt?: number;
	read: boolean;
}

export interface UpdateState {
	available: boolean;
	latestVersion?: string;
	currentVersion?: string;
	canAutoUpdate?: boolean;
	percent?: number;
	ready: boolean;
	applying: boolean;
	error?: string;
	/** What the last check found, as the user reads it, when no newer version is offered ("no release server configured"). */
	checked?: string;
}

export interface PluginAuth {
	slug: string;
	label: string;
	authType: string;
	agentId: string;
	state: 'pending' | 'connecting' | 'connected' | 'failed';
}

class SharedState {
	toasts = $state.raw<Toast[]>([]);
	employees = $state.raw<Employee[]>([]);

	// Dialogs owned by the root layout.
	paletteOpen = $state(false);
	approvals = $state.raw<ApprovalRequest[]>([]);
	planDialog = $state<string | null>(null);
	employeeDrawer = $state(false);
	installFlow = $state.raw<InstallState | null>(null);
	/** The install dialog's dependency rows and cascade counter (null when no cascade runs). */
	installDeps = $state.raw<DepRow[]>([]);
	installCascade = $state<number | null>(null);
	/** Plugins that want a sign-in after an install, with their state in the dialog. */
	installAuth = $state.raw<PluginAuth[]>([]);

	// Notifications and updates.
	notifications = $state.raw<Notice[]>([]);
	notificationsMore = $state(false);
	updateState = $state.raw<UpdateState>({ available: false, ready: false, applying: false });

	/** The user's profile (GET /user/me/profile); null until read or when there is none. */
	profile = $state.raw<ProfileRecord | null>(null);
	/** Whether an active model provider exists; null while unknown. */
	hasActiveProvider = $state<boolean | null>(null);
	devMode = $state(false);
	tourPending = $state(false);

	/** Set when onboarding finishes in this page, before the server has confirmed it. */
	onboardedHere = $state(false);
}

export const shared = new SharedState();
