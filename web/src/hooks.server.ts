// The page shell is rendered once, when the interface is built (a client-only
// application): its first requests' script goes in then (lib/early.ts), with
// the chat page's code, asked at a chat's address together with its data.
import type { Handle } from '@sveltejs/kit';
import { shellScript } from '$lib/early';
import { routeCode } from '$lib/server/routeCode';

// The nodes the router loads for a chat: the root error page, the agent's layout and the chat page.
const CHAT_PAGE = ['src/routes/+error.svelte', 'src/routes/[agentId]/+layout.svelte', 'src/routes/[agentId]/threads/[threadId]/+page.svelte'];

export const handle: Handle = ({ event, resolve }) =>
	resolve(event, {
		transformPageChunk: ({ html }) => {
			// What the shell links already (the code every page starts with) is not asked twice.
			const chatCode = routeCode(CHAT_PAGE).filter((f) => !html.includes(`href="${f}"`));
			return html.replace('%orvo.early%', shellScript(chatCode));
		}
	});
