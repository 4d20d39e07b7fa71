import { redirect } from '@sveltejs/kit';
import { moveFor } from '$lib/moves';
// The chat is the page the app opens on: its code (the chat view, the Markdown
// reader) comes with the shell's first requests instead of a second round
// once the router has picked the page.
import '$lib/components/ThreadChat.svelte';

// A client-only application: the page shell is the same for every route.
export const ssr = false;
export const prerender = false;
export const trailingSlash = 'ignore';

export function load({ url }: { url: URL }) {
	const to = moveFor(url.pathname);
	if (to) redirect(307, to);
}
