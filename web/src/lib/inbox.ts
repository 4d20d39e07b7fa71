// Decisions on actionable inbox items: the call each one makes and the state it settles in.

import type { Actionable } from './notifications';

export interface DecisionCalls {
	approveRun(runId: string, approved: boolean): Promise<unknown>;
	resolveLearning(learningId: string, approved: boolean): Promise<{ status?: unknown } | null | undefined>;
	applyUpdate(itemId: string): Promise<unknown>;
}

/** Approves or denies one item and gives its settled state; a failed call rejects and settles nothing. */
export async function decide(act: Actionable, approved: boolean, calls: DecisionCalls): Promise<string> {
	switch (act.kind) {
		case 'workflow':
			await calls.approveRun(act.runId, approved);
			return approved ? 'approved' : 'denied';
		case 'learning': {
			const r = await calls.resolveLearning(act.learningId, approved);
			const status = r?.status;
			return typeof status === 'string' && status ? status : approved ? 'approved' : 'rejected';
		}
		case 'update':
			if (!approved) return 'dismissed';
			await calls.applyUpdate(act.itemId);
			return 'applied';
	}
}

/** Whether an update item is still waiting: the update list names it with an update available. */
export function updatePending(updates: { artifactId?: string; updateAvailable?: boolean }[] | undefined, itemId: string): boolean {
	return (updates ?? []).some((u) => u.artifactId === itemId && u.updateAvailable === true);
}
