// Work that the first frame of a page does not need: it runs once that frame
// is painted and the page is idle (requestIdleCallback, bounded; a task where
// the browser has none), so the frame comes first.

const IDLE_WAIT_MS = 200;

export function afterPaint(fn: () => void): void {
	const later = () => (typeof requestIdleCallback === 'function' ? requestIdleCallback(() => fn(), { timeout: IDLE_WAIT_MS }) : setTimeout(fn, 0));
	if (typeof requestAnimationFrame === 'function') requestAnimationFrame(later);
	else setTimeout(fn, 0);
}
