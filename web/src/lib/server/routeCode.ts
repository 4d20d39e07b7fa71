// The built files a page's route needs, read from the client build's manifest
// when the page shell is made (hooks.server.ts). The router asks for a route's
// code only after the shared code has run; the shell asks for it at once.

import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

interface ManifestEntry {
	file: string;
	src?: string;
	css?: string[];
	imports?: string[];
}

const GENERATED_NODE = /^\.svelte-kit\/generated\/client-optimized\/nodes\/\d+\.js$/;

/**
 * The files (paths from the site's root: "/_app/immutable/…") of the route
 * nodes made from `components` (source paths such as
 * "src/routes/+error.svelte"), with the chunks they import and their styles;
 * none before a client build (the dev server).
 */
export function routeCode(components: readonly string[], root = process.cwd()): string[] {
	const manifestPath = join(root, '.svelte-kit/output/client/.vite/manifest.json');
	if (!existsSync(manifestPath)) return [];
	const manifest = JSON.parse(readFileSync(manifestPath, 'utf8')) as Record<string, ManifestEntry>;
	const files: string[] = [];
	const add = (entry: ManifestEntry) => {
		if (files.includes('/' + entry.file)) return;
		files.push('/' + entry.file);
		for (const css of entry.css ?? []) if (!files.includes('/' + css)) files.push('/' + css);
		for (const key of entry.imports ?? []) if (manifest[key]) add(manifest[key]);
	};
	for (const entry of Object.values(manifest)) {
		if (!entry.src || !GENERATED_NODE.test(entry.src)) continue;
		const node = readFileSync(join(root, entry.src), 'utf8');
		if (components.some((c) => node.includes(`/${c}"`))) add(entry);
	}
	return files;
}
