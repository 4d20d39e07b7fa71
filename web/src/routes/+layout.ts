import { redirect } from '@sveltejs/kit';
import { moveFor } from '$lib/moves';

// A client-only application: the page shell is the same for every route.
export const ssr = false;
export const prerender = false;
export const trailingSlash = 'ignore';

export function load({ url }: { url: URL }) {
	const to = moveFor(url.pathname);
	if (to) redirect(307, to);
}
