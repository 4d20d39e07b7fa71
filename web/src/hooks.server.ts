// The page shell is rendered once, when the interface is built (a client-only
// application): its first requests' script goes in then (lib/early.ts).
import type { Handle } from '@sveltejs/kit';
import { shellScript } from '$lib/early';

export const handle: Handle = ({ event, resolve }) => resolve(event, { transformPageChunk: ({ html }) => html.replace('%orvo.early%', shellScript()) });
