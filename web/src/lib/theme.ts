import { getItem, KEYS, setItem } from './storage';

export type ThemeMode = 'light' | 'dark' | 'system';
export const UI_SCALES = ['0.9', '1', '1.1', '1.25'] as const;

/** The stored mode; the older key is read only when the mode key is absent. */
export function readThemeMode(mode: string | null, legacy: string | null): ThemeMode {
	if (mode === 'light' || mode === 'dark' || mode === 'system') return mode;
	if (mode === null) {
		if (legacy === 'dark') return 'dark';
		if (legacy === 'clean' || legacy === 'light') return 'light';
	}
	return 'system';
}

export function readScale(stored: string | null): number {
	return stored !== null && (UI_SCALES as readonly string[]).includes(stored) ? Number(stored) : 1;
}

/** The value of the document's data-theme attribute for a mode. */
export function themeAttribute(mode: ThemeMode, systemDark: boolean): 'clean' | 'dark' {
	if (mode === 'dark') return 'dark';
	if (mode === 'light') return 'clean';
	return systemDark ? 'dark' : 'clean';
}

let media: MediaQueryList | null = null;
let currentMode: ThemeMode = 'system';

function apply() {
	const dark = media ? media.matches : false;
	document.documentElement.setAttribute('data-theme', themeAttribute(currentMode, dark));
}

export function initTheme(): void {
	currentMode = readThemeMode(getItem(KEYS.themeMode), getItem(KEYS.legacyTheme));
	media = window.matchMedia('(prefers-color-scheme: dark)');
	media.addEventListener('change', () => {
		if (currentMode === 'system') apply();
	});
	apply();
	document.documentElement.style.setProperty('--ui-scale', String(readScale(getItem(KEYS.uiScale))));
}

export function getThemeMode(): ThemeMode {
	return currentMode;
}

export function setThemeMode(mode: ThemeMode): void {
	currentMode = mode;
	setItem(KEYS.themeMode, mode);
	apply();
}

export function isDarkNow(): boolean {
	return document.documentElement.getAttribute('data-theme') === 'dark';
}

export function getScale(): number {
	return readScale(getItem(KEYS.uiScale));
}

export function setScale(value: string): void {
	setItem(KEYS.uiScale, value);
	document.documentElement.style.setProperty('--ui-scale', String(readScale(value)));
}
