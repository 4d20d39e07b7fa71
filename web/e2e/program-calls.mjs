// Calls a browser test makes to the program beside the page: its REST API (a failure fails the test) and
// its database through the sqlite3 shell, for states the interface cannot make by itself.
//
//   const list = await api(run, 'GET', '/integrations');
//   sql(run.orvo.home, "UPDATE mcp_integrations SET connection_status = NULL");

import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

/** One statement on the program's database; what it printed, trimmed. */
export function sql(home, statement) {
	return execFileSync('sqlite3', ['-cmd', '.timeout 5000', join(home, 'data', 'orvo.db'), statement]).toString().trim();
}

export { api } from './browser-run.mjs';
