// A changed draft stored: the calls of `draftCalls` made one after the other;
// the first refusal ends the save with the server's reason.

import { webapi } from '../services';
import { paths } from '../api';
import { draftCalls, type Draft } from './draft';

/** Stores `after` over the stored `before`; the number of calls made. */
export async function saveDraft(agentId: string, before: Draft, after: Draft): Promise<number> {
	const calls = draftCalls(before, after);
	for (const c of calls) {
		if (c.kind === 'delete') await webapi.delete(paths.deleteAgentBinding(agentId, c.name));
		else if (c.kind === 'create') await webapi.post(paths.createAgentBinding(agentId), c.body);
		else await webapi.put(paths.updateAgentBinding(agentId, c.name), c.body);
	}
	return calls.length;
}
