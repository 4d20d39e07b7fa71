import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [sveltekit()],
	server: { port: 5173, strictPort: true },
	build: {
		minify: process.env.ORVO_WEB_DEBUG ? false : 'oxc',
		// The code every page starts with comes in a few files, not dozens of
		// small shared chunks: the runtime and the libraries all pages use, and
		// the interface's own modules. Each file a page waits for is a request
		// of its own (six at a time per server), and on a busy machine each
		// round of them costs tens of milliseconds. Large libraries that pages
		// import on demand (the Markdown renderer among them) stay in chunks of
		// their own.
		rolldownOptions: {
			output: {
				codeSplitting: {
					groups: [
						{ name: 'vendor', test: /node_modules[\\/](svelte|@sveltejs[\\/]kit|dompurify|devalue|esm-env|clsx)[\\/]/, priority: 2 },
						{ name: 'lib', test: /[\\/]src[\\/]lib[\\/]/, priority: 1 }
					]
				}
			}
		}
	},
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
