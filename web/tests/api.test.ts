import { describe, expect, it } from 'vitest';
import { createApi, failureMessage, fillPath, parseBody, paths, withQuery, type RoutePath } from '../src/lib/api';

function fakeFetch(answers: (url: string, init: RequestInit) => { status: number; body: string }) {
	const calls: { url: string; init: RequestInit }[] = [];
	const resolvers: (() => void)[] = [];
	const fn = (async (url: string, init: RequestInit) => {
		calls.push({ url, init });
		const a = answers(url, init);
		return new Response(a.body === '' && a.status === 204 ? null : a.body, { status: a.status });
	}) as unknown as typeof fetch;
	return { fn, calls, resolvers };
}

describe('answer parsing', () => {
	it.each([
		['', {}],
		['null', {}],
		['{"a":1}', { a: 1 }],
		['[1,2]', [1, 2]],
		['plain words', { message: 'plain words' }]
	])('%j', (text, value) => {
		expect(parseBody(text)).toEqual(value);
	});
});

describe('failure rule', () => {
	it.each([
		[200, {}, null],
		[204, { code: 200 }, null],
		[200, { code: '500' }, null], // only a numeric code counts
		[200, { code: 404, message: 'no such agent' }, 'no such agent'],
		[200, { code: 400 }, 'HTTP 200'],
		[500, {}, 'HTTP 500'],
		[404, { error: 'not found' }, 'not found'],
		[422, { message: 'bad', error: 'worse' }, 'bad'],
		[302, {}, 'HTTP 302']
	])('%i %j', (status, data, msg) => {
		expect(failureMessage(status, data)).toBe(msg);
	});
});

describe('paths and queries', () => {
	it('drops null and undefined query values and encodes the rest', () => {
		expect(withQuery('/chats', { limit: 50, q: 'a b&c', skip: null, x: undefined })).toBe('/chats?limit=50&q=a%20b%26c');
		expect(withQuery('/chats?x=1', { y: 2 })).toBe('/chats?x=1&y=2');
	});
	it('fills placeholders and appends the rest unencoded', () => {
		expect(fillPath('/agents/:id/chats/:chatId', { id: 'a1', chatId: 'c 2', v: 'x y' })).toBe('/agents/a1/chats/c 2?v=x y');
		expect(fillPath('/agents/:id/:idx', { id: 'a', idx: 'b' })).toBe('/agents/a/b');
	});
});

describe('client', () => {
	it('sends JSON with the bearer token and credentials, method in capitals', async () => {
		const f = fakeFetch(() => ({ status: 200, body: '{"ok":true}' }));
		const api = createApi({ base: () => 'http://h', token: () => 'tok', fetch: f.fn });
		expect(await api.post('/chats' as RoutePath<'new_chat'>, { title: 't' })).toEqual({ ok: true });
		const { url, init } = f.calls[0];
		expect(url).toBe('http://h/chats');
		expect(init.method).toBe('POST');
		expect(init.credentials).toBe('include');
		expect(init.body).toBe('{"title":"t"}');
		expect((init.headers as Record<string, string>).Authorization).toBe('Bearer tok');
		expect((init.headers as Record<string, string>)['Content-Type']).toBe('application/json');
	});

	it('sends no Authorization header without a token, and no body for delete', async () => {
		const f = fakeFetch(() => ({ status: 200, body: '' }));
		const api = createApi({ base: () => 'http://h', token: () => null, fetch: f.fn });
		expect(await api.delete('/chats/1' as RoutePath<'remove_chat'>)).toEqual({});
		expect((f.calls[0].init.headers as Record<string, string>).Authorization).toBeUndefined();
		expect(f.calls[0].init.body).toBeUndefined();
		expect(f.calls[0].init.method).toBe('DELETE');
	});

	it('fails a 2xx answer that carries an error code, with its message and response', async () => {
		const f = fakeFetch(() => ({ status: 200, body: '{"code":404,"message":"gone"}' }));
		const api = createApi({ base: () => '', token: () => null, fetch: f.fn });
		const err: any = await api.get('/x').catch((e) => e);
		expect(err.message).toBe('gone');
		expect(err.response).toEqual({ status: 200, data: { code: 404, message: 'gone' } });
	});

	it('fails an empty 500 with "HTTP 500" and yields {message} for a non-JSON 2xx', async () => {
		const f = fakeFetch((url) => (url.endsWith('/bad') ? { status: 500, body: '' } : { status: 200, body: 'hello' }));
		const api = createApi({ base: () => '', token: () => null, fetch: f.fn });
		await expect(api.get('/bad')).rejects.toThrow('HTTP 500');
		expect(await api.get('/text')).toEqual({ message: 'hello' });
	});

	it('makes one request for the same GET while it is in flight, and a new one after it settles', async () => {
		let release!: () => void;
		const gate = new Promise<void>((r) => (release = r));
		let n = 0;
		const fn = (async () => {
			n++;
			await gate;
			return new Response('{"n":1}', { status: 200 });
		}) as unknown as typeof fetch;
		const api = createApi({ base: () => 'http://h', token: () => null, fetch: fn });
		const a = api.get('/agents', { limit: 200 });
		const b = api.get('/agents', { limit: 200 });
		const c = api.get('/agents', { limit: 100 });
		release();
		expect(await a).toEqual({ n: 1 });
		expect(await b).toBe(await a);
		await c;
		expect(n).toBe(2);
		await api.get('/agents', { limit: 200 });
		expect(n).toBe(3);
	});

	it('forgets a failed GET too', async () => {
		let n = 0;
		const fn = (async () => {
			n++;
			return new Response('', { status: 503 });
		}) as unknown as typeof fetch;
		const api = createApi({ base: () => '', token: () => null, fetch: fn });
		await expect(api.get('/x')).rejects.toThrow('HTTP 503');
		await expect(api.get('/x')).rejects.toThrow('HTTP 503');
		expect(n).toBe(2);
	});

	it('postBlob fails with the answer text, else the status', async () => {
		const f = fakeFetch((url) =>
			url.endsWith('/a') ? { status: 400, body: 'bad input' } : url.endsWith('/b') ? { status: 502, body: '' } : { status: 200, body: 'PDF' }
		);
		const api = createApi({ base: () => '', token: () => null, fetch: f.fn });
		await expect(api.postBlob('/a' as RoutePath<'share_document'>)).rejects.toThrow('bad input');
		await expect(api.postBlob('/b' as RoutePath<'share_document'>)).rejects.toThrow('HTTP 502');
		expect(await (await api.postBlob('/c' as RoutePath<'share_document'>)).text()).toBe('PDF');
	});

	it('types each body from the contract: a member it lacks, or a body for a route that reads none, fails the check', () => {
		const f = fakeFetch(() => ({ status: 200, body: '{}' }));
		const api = createApi({ base: () => '', token: () => null, fetch: f.fn });
		// Never called: what is checked here is what `npm run check` accepts.
		const calls = () => [
			api.post(paths.newChat(), { title: 't' }),
			// @ts-expect-error "titel" is no member of the body of POST /chats
			api.post(paths.newChat(), { titel: 't' }),
			// @ts-expect-error POST /agents/{id}/activate reads no body
			api.post(paths.activateAgent('a'), { now: true }),
			// @ts-expect-error a URL not made by `paths` names no route
			api.put('/api/v1/chats/1', { title: 't' })
		];
		expect(typeof calls).toBe('function');
		expect(f.calls).toHaveLength(0);
	});
});
