// What the runs layout loaded, shared with its two pages.

import type { WorkflowRun } from '../wire.gen';
import type { RunFilter } from './runs';

class RunsView {
	runs = $state.raw<WorkflowRun[]>([]);
	total = $state(0);
	filter = $state<RunFilter>('all');
	error = $state.raw<unknown>(null);
}

export const runsView = new RunsView();
