// Node with modules transformed as for the browser, so runes in .svelte.ts files
// react as they do in the page (the node transform makes them plain fields).
import type { Environment } from 'vitest/environments';

export default <Environment>{
	name: 'client-node',
	viteEnvironment: 'client',
	setup() {
		return { teardown() {} };
	}
};
