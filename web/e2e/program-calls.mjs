// Calls a browser test makes to the program beside the page: its REST API (a failure fails the test) and
// its database through the sqlite3 shell, for states the interface cannot make by itself.
//
//   const list = await api(run, 'GET', '/integrations');
//   sql(run.orvo.home, "UPDATE mcp_integrations SET connection_status = NULL");

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

/** One statement on the program's database. */
export function sql(home, statement) {
	execFileSync('sqlite3', ['-cmd', '.timeout 5000', join(home, 'data', 'orvo.db'), statement]);
}

/** A JSON call under /api/v1 that must succeed; its answer, parsed. */
export async function api(run, method, path, body) {
	const r = await fetch(run.orvo.base + '/api/v1' + path, {
		method,
		headers: { 'content-type': 'application/json' },
		body: body === undefined ? undefined : JSON.stringify(body)
	});
	const text = await r.text();
	assert.ok(r.status >= 200 && r.status < 300, `${method} ${path} answered ${r.status}: ${text}`);
	return text ? JSON.parse(text) : {};
}
