// Work that the first frame of a page does not need: it runs once that frame
// is painted and the page is idle (requestIdleCallback, bounded; a task where
// the browser has none), so the frame comes first. A page that is not shown
// paints no frame: a timer runs the work then.

const IDLE_WAIT_MS = 200;
const UNSHOWN_WAIT_MS = 250;

export function afterPaint(fn: () => void): void {
	let done = false;
	const run = () => {
		if (done) return;
		done = true;
		fn();
	};
	const timer = setTimeout(run, UNSHOWN_WAIT_MS);
	if (typeof requestAnimationFrame !== 'function') return;
	requestAnimationFrame(() => {
		const go = () => {
			clearTimeout(timer);
			run();
		};
		if (typeof requestIdleCallback === 'function') requestIdleCallback(go, { timeout: IDLE_WAIT_MS });
		else setTimeout(go, 0);
	});
}
