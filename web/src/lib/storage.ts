// Local and session storage, with every failure (private mode, full quota) ignored.

export const KEYS = {
	token: 'orvo_token',
	refreshToken: 'orvo_refresh_token',
	expiresAt: 'orvo_expires_at',
	user: 'orvo_user',
	locale: 'orvo_locale',
	themeMode: 'orvo-theme-mode',
	legacyTheme: 'orvo-theme',
	uiScale: 'orvo-ui-scale',
	devMode: 'orvo-devmode',
	permissions: 'orvo-permissions',
	onboardingComplete: 'orvo-onboarding-complete',
	sidebarCollapsed: 'orvo:sidebar-collapsed',
	tourPending: 'orvo:tour-pending'
} as const;

// The base path is empty in this build; with one, every key would carry it and ":" in front.
const BASE_PATH = '';

function key(name: string): string {
	return BASE_PATH ? `${BASE_PATH}:${name}` : name;
}

function local(): Storage | null {
	try {
		return typeof localStorage === 'undefined' ? null : localStorage;
	} catch {
		return null;
	}
}

function session(): Storage | null {
	try {
		return typeof sessionStorage === 'undefined' ? null : sessionStorage;
	} catch {
		return null;
	}
}

export function getItem(name: string): string | null {
	try {
		return local()?.getItem(key(name)) ?? null;
	} catch {
		return null;
	}
}

export function setItem(name: string, value: string): void {
	try {
		local()?.setItem(key(name), value);
	} catch {
		/* storage not writable */
	}
}

export function removeItem(name: string): void {
	try {
		local()?.removeItem(key(name));
	} catch {
		/* storage not writable */
	}
}

export function getSessionItem(name: string): string | null {
	try {
		return session()?.getItem(name) ?? null;
	} catch {
		return null;
	}
}

export function setSessionItem(name: string, value: string): void {
	try {
		session()?.setItem(name, value);
	} catch {
		/* storage not writable */
	}
}

export function removeSessionItem(name: string): void {
	try {
		session()?.removeItem(name);
	} catch {
		/* storage not writable */
	}
}

export function storedToken(): string | null {
	return getItem(KEYS.token);
}
