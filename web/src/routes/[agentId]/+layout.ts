import { error } from '@sveltejs/kit';
import { paths } from '$lib/api';
import { agentRows } from '$lib/agents';
import { webapi } from '$lib/services';
import type { AgentListAnswer, AgentRow } from '$lib/wire';

// A top-level path that names no agent is an unknown page, not a chat with an
// agent of that name. When the list cannot be read the page opens as usual and
// says why itself.
export async function load({ params }: { params: { agentId: string } }) {
	let rows: AgentRow[];
	try {
		rows = agentRows(await webapi.get<AgentListAnswer<AgentRow>>(paths.listAgents()));
	} catch (e) {
		console.warn('load agents failed', e);
		return {};
	}
	if (!rows.some((a) => a.id === params.agentId)) error(404, 'Not found');
	return {};
}
