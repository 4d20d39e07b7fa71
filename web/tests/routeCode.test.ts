// A route's built files, found in the client build's manifest: its node, the
// chunks it imports and their styles, each once.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { routeCode } from '../src/lib/server/routeCode';

let root = '';
afterEach(() => root && rmSync(root, { recursive: true, force: true }));

function build(nodes: Record<string, string>, manifest: Record<string, unknown>) {
	root = mkdtempSync(join(tmpdir(), 'route-code-'));
	mkdirSync(join(root, '.svelte-kit/generated/client-optimized/nodes'), { recursive: true });
	mkdirSync(join(root, '.svelte-kit/output/client/.vite'), { recursive: true });
	for (const [n, text] of Object.entries(nodes)) writeFileSync(join(root, `.svelte-kit/generated/client-optimized/nodes/${n}.js`), text);
	writeFileSync(join(root, '.svelte-kit/output/client/.vite/manifest.json'), JSON.stringify(manifest));
}

const node = (n: number) => `.svelte-kit/generated/client-optimized/nodes/${n}.js`;
const component = (src: string) => `export { default as component } from "../../../../${src}";`;

describe('routeCode', () => {
	it("gives the named routes' nodes with their imports and styles, each once", () => {
		build(
			{
				0: component('src/routes/+layout.svelte'),
				1: component('src/routes/+error.svelte'),
				2: component('src/routes/[a]/+layout.svelte') + 'import * as u from "x";',
				3: component('src/routes/[a]/+page.svelte')
			},
			{
				[node(0)]: { file: '_app/immutable/nodes/0.a.js', src: node(0), imports: ['_lib.js'] },
				[node(1)]: { file: '_app/immutable/nodes/1.b.js', src: node(1), imports: ['_lib.js'] },
				[node(2)]: { file: '_app/immutable/nodes/2.c.js', src: node(2), imports: ['_lib.js', '_small.js'], css: ['_app/immutable/assets/2.c.css'] },
				[node(3)]: { file: '_app/immutable/nodes/3.d.js', src: node(3), imports: ['_lib.js'] },
				'_lib.js': { file: '_app/immutable/chunks/lib.js', css: ['_app/immutable/assets/lib.css'] },
				'_small.js': { file: '_app/immutable/chunks/small.js', imports: ['_lib.js'] },
				'src/other.ts': { file: '_app/immutable/chunks/other.js', src: 'src/other.ts' }
			}
		);
		expect(routeCode(['src/routes/+error.svelte', 'src/routes/[a]/+layout.svelte'], root)).toEqual([
			'/_app/immutable/nodes/1.b.js',
			'/_app/immutable/chunks/lib.js',
			'/_app/immutable/assets/lib.css',
			'/_app/immutable/nodes/2.c.js',
			'/_app/immutable/assets/2.c.css',
			'/_app/immutable/chunks/small.js'
		]);
		// A layout is not taken for the page of the same folder.
		expect(routeCode(['src/routes/[a]/+page.svelte'], root)).toEqual([
			'/_app/immutable/nodes/3.d.js',
			'/_app/immutable/chunks/lib.js',
			'/_app/immutable/assets/lib.css'
		]);
	});

	it('gives nothing before a client build (the dev server)', () => {
		root = mkdtempSync(join(tmpdir(), 'route-code-'));
		expect(routeCode(['src/routes/+error.svelte'], root)).toEqual([]);
	});
});
