// A page's first load: its failure in place (the server's reason, "Not
// available yet" at 501, else the page's own text)
// and whether it has finished, so that an empty list can say so.

import { failureReason } from './unavailable';
import { toast } from './services';

export class PageLoad {
	error = $state('');
	loaded = $state(false);
	/** The item an action is running on, whose buttons wait meanwhile. */
	busy = $state<string | null>(null);

	constructor(private failure: () => string) {}

	/** Runs one load; a failure shows in `error` and the page keeps what it has. */
	async run(load: () => Promise<void>): Promise<void> {
		try {
			await load();
			this.error = '';
		} catch (e) {
			this.error = failureReason(e, this.failure());
		} finally {
			this.loaded = true;
		}
	}

	/** Runs an action on one item; its failure shows as a toast. */
	async act(id: string, action: () => Promise<void>): Promise<void> {
		this.busy = id;
		try {
			await action();
		} catch (e) {
			toast('error', (e as Error).message);
		} finally {
			this.busy = null;
		}
	}
}
