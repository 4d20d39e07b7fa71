// JSON client of the REST API under /api/v1. The URL of every route comes
// from `paths`, generated from the wire contract (contract/routes.json), as do
// the types of its answers and bodies (wire.gen.ts). A URL from `paths` names
// its route, so the body sent to it is checked against the route's body type
// (`Bodies['<route>']`), and the answer comes typed as `Answers['<route>']`
// where the contract has its schema.

import type { Answers, Bodies, RoutePath } from './wire.gen';

export { paths } from './wire.gen';
export type * from './wire.gen';

/** A route that takes a request body (or states it reads none). */
export type BodyRoute = keyof Bodies;
/** The answer of a route: its schema's type, else unknown. */
export type AnswerOf<N> = N extends keyof Answers ? Answers[N] : unknown;

export interface ApiFailure extends Error {
	response: { status: number; data: unknown };
}

type Json = Record<string, unknown>;
type Params = Record<string, string | number | boolean | null | undefined>;

/** Answer text to a value: empty or null gives {}, text that is not JSON gives {message}. */
export function parseBody(text: string): Json {
	if (text === '') return {};
	try {
		const v = JSON.parse(text);
		return v === null ? {} : v;
	} catch {
		return { message: text || 'Request failed' };
	}
}

/** The failure message of an answer, or null when the call succeeded. */
export function failureMessage(status: number, data: unknown): string | null {
	const obj = data && typeof data === 'object' ? (data as Json) : {};
	const ok = status >= 200 && status < 300;
	const code = obj.code;
	if (ok && !(typeof code === 'number' && code >= 400)) return null;
	if (typeof obj.message === 'string' && obj.message) return obj.message;
	if (typeof obj.error === 'string' && obj.error) return obj.error;
	return `HTTP ${status}`;
}

export function makeFailure(message: string, status: number, data: unknown): ApiFailure {
	const err = new Error(message) as ApiFailure;
	err.response = { status, data };
	return err;
}

/** Query parameters appended URL-encoded; null and undefined values are dropped. */
export function withQuery(path: string, query?: Params): string {
	if (!query) return path;
	let out = path;
	for (const [k, v] of Object.entries(query)) {
		if (v === null || v === undefined) continue;
		out += (out.includes('?') ? '&' : '?') + encodeURIComponent(k) + '=' + encodeURIComponent(String(v));
	}
	return out;
}

/** ":name" placeholders filled from params; the rest appended as name=value, unencoded. */
export function fillPath(path: string, params?: Params): string {
	if (!params) return path;
	const rest: string[] = [];
	let out = path;
	for (const [k, v] of Object.entries(params)) {
		if (v === null || v === undefined) continue;
		const re = new RegExp(`:${k}(?![A-Za-z0-9_])`, 'g');
		if (re.test(out)) out = out.replace(re, String(v));
		else rest.push(`${k}=${v}`);
	}
	if (rest.length) out += (out.includes('?') ? '&' : '?') + rest.join('&');
	return out;
}

/** What a request gave: its status and its text. */
export interface ReadAnswer {
	status: number;
	text: string;
}

/** A request's status and text, read through `fetchFn` (a failed connection rejects). */
export async function readText(url: string, init?: RequestInit, fetchFn: typeof fetch = fetch): Promise<ReadAnswer> {
	const res = await fetchFn(url, init);
	return { status: res.status, text: await res.text() };
}

export interface ApiDeps {
	base: () => string;
	token: () => string | null;
	fetch?: typeof fetch;
	/** A request's status and text; by default read through `fetch`. */
	read?: (url: string, init: RequestInit) => Promise<ReadAnswer>;
}

export function createApi(deps: ApiDeps) {
	const inflight = new Map<string, Promise<unknown>>();
	const doFetch = (...a: Parameters<typeof fetch>) => (deps.fetch ?? fetch)(...a);
	const read = deps.read ?? ((url: string, init: RequestInit) => readText(url, init, doFetch));

	function headers(): Record<string, string> {
		const h: Record<string, string> = { 'Content-Type': 'application/json' };
		const t = deps.token();
		if (t) h.Authorization = `Bearer ${t}`;
		return h;
	}

	async function request<T>(method: string, url: string, body?: unknown): Promise<T> {
		const init: RequestInit = { method: method.toUpperCase(), headers: headers(), credentials: 'include' };
		if (body !== undefined) init.body = JSON.stringify(body);
		const res = await read(url, init);
		const data = parseBody(res.text);
		const msg = failureMessage(res.status, data);
		if (msg !== null) throw makeFailure(msg, res.status, data);
		return data as T;
	}

	return {
		get<T = unknown>(path: string, query?: Params): Promise<T> {
			const url = deps.base() + withQuery(path, query);
			const pending = inflight.get(url);
			if (pending) return pending as Promise<T>;
			const p = request<T>('get', url).finally(() => inflight.delete(url));
			inflight.set(url, p);
			return p;
		},
		post<N extends BodyRoute>(path: RoutePath<N>, body?: Bodies[N], params?: Params): Promise<AnswerOf<N>> {
			return request<AnswerOf<N>>('post', deps.base() + fillPath(path, params), body);
		},
		put<N extends BodyRoute>(path: RoutePath<N>, body?: Bodies[N], params?: Params): Promise<AnswerOf<N>> {
			return request<AnswerOf<N>>('put', deps.base() + fillPath(path, params), body);
		},
		patch<N extends BodyRoute>(path: RoutePath<N>, body?: Bodies[N], params?: Params): Promise<AnswerOf<N>> {
			return request<AnswerOf<N>>('patch', deps.base() + fillPath(path, params), body);
		},
		delete<N extends BodyRoute>(path: RoutePath<N>, params?: Params): Promise<AnswerOf<N>> {
			return request<AnswerOf<N>>('delete', deps.base() + fillPath(path, params));
		},
		async postBlob<N extends BodyRoute>(path: RoutePath<N>, body?: Bodies[N]): Promise<Blob> {
			const init: RequestInit = { method: 'POST', headers: headers(), credentials: 'include' };
			if (body !== undefined) init.body = JSON.stringify(body);
			const res = await doFetch(deps.base() + path, init);
			if (!res.ok) {
				const text = await res.text();
				throw makeFailure(text || `HTTP ${res.status}`, res.status, text);
			}
			return res.blob();
		}
	};
}

export type Api = ReturnType<typeof createApi>;
