import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [sveltekit()],
	server: { port: 5173, strictPort: true },
	build: { minify: process.env.ORVO_WEB_DEBUG ? false : 'oxc' },
	test: {
		include: ['tests/**/*.test.ts'],
		environment: 'node'
	}
});
