import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [sveltekit()],
	server: { port: 5173, strictPort: true },
	build: { minify: process.env.ORVO_WEB_DEBUG ? false : 'oxc' },
	test: {
		projects: [
			{ extends: true, test: { name: 'node', include: ['tests/**/*.test.ts'], exclude: ['tests/**/*.svelte.test.ts'], environment: 'node' } },
			// Runes under test: the browser build of svelte and of the modules that use them.
			{
				extends: true,
				resolve: { conditions: ['browser'] },
				test: { name: 'client', include: ['tests/**/*.svelte.test.ts'], environment: './tests/client-environment.ts' }
			}
		]
	}
});
