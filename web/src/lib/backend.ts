// Where the local server lives, as seen from the page. The cloud tunnel serves
// the interface under "/t/{device id}", so every call has to keep that prefix.

import { readText, type ReadAnswer } from './api';

export const TUNNEL_PREFIX = /^\/t\/[0-9A-Fa-f-]{36}(?=\/|$)/;

/** The "/t/{id}" prefix of a tunnelled page path, or "" when there is none. */
export function tunnelPrefix(pathname: string): string {
	const m = TUNNEL_PREFIX.exec(pathname);
	return m ? m[0] : '';
}

export interface PageLocation {
	origin: string;
	pathname: string;
}

export function computeBackendBase(loc: PageLocation, basePath = ''): string {
	if (basePath) return loc.origin + basePath;
	return loc.origin + tunnelPrefix(loc.pathname);
}

export function toWsBase(httpBase: string): string {
	if (httpBase.startsWith('https:')) return 'wss:' + httpBase.slice('https:'.length);
	if (httpBase.startsWith('http:')) return 'ws:' + httpBase.slice('http:'.length);
	return httpBase;
}

/** A rooted path ("/x", not "//x") gets the backend base in front; anything else is left as it is. */
export function joinBackend(base: string, path: string): string {
	if (path.startsWith('/') && !path.startsWith('//')) return base + path;
	return path;
}

function pageLocation(): PageLocation {
	if (typeof window === 'undefined') return { origin: 'http://localhost:27895', pathname: '/' };
	return { origin: window.location.origin, pathname: window.location.pathname };
}

export function backendBase(): string {
	return computeBackendBase(pageLocation());
}

export function backendWsBase(): string {
	return toWsBase(backendBase());
}

export function backendUrl(path: string): string {
	return joinBackend(backendBase(), path);
}

/** GET /health; the parsed answer when it is 2xx, else null (network failures too). */
export async function backendHealth(
	read: (url: string, init: RequestInit) => Promise<ReadAnswer> = readText,
	base: string = backendBase()
): Promise<unknown | null> {
	try {
		const { status, text } = await read(base + '/health', { credentials: 'include' });
		if (status < 200 || status > 299) return null;
		try {
			return text ? JSON.parse(text) : {};
		} catch {
			return {};
		}
	} catch {
		return null;
	}
}
