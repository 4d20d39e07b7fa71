// Which items of a long chat the view renders: a run of consecutive items,
// kept small so that opening a chat of thousands of messages renders (and
// reads the Markdown of) only what is around the visible part. The view
// grows it upwards as the user scrolls up and slides it down again as they
// scroll back; at the bottom it follows the chat's end (new and streaming
// messages).

/**
 * Items rendered when a chat opens (about a screen; the view adds more
 * above, a step per frame, while they do not fill it), and the most ever
 * rendered at once.
 */
export const WINDOW_INITIAL = 6;
export const WINDOW_MAX = 120;
/** Items added (or dropped) by one step. */
export const WINDOW_STEP = 10;

/**
 * `tail`: the window ends at the chat's last item and holds `count` items
 * before it, whatever is added above; else it starts at the item `first`
 * and holds `count` items from there.
 */
export interface ItemWindow {
	tail: boolean;
	first: string | null;
	count: number;
}

export const tailWindow = (count = WINDOW_INITIAL): ItemWindow => ({ tail: true, first: null, count });

/** The rendered range [start, end) of `ids` (the items' ids in order). */
export function windowRange(w: ItemWindow, ids: readonly string[]): { start: number; end: number } {
	const n = ids.length;
	const count = Math.max(1, w.count);
	if (!w.tail && w.first !== null) {
		const start = ids.indexOf(w.first);
		if (start >= 0) return { start, end: Math.min(n, start + count) };
	}
	// The tail, also when the first item is gone (the chat was reloaded or edited).
	return { start: Math.max(0, n - count), end: n };
}

/**
 * The window with `step` more items above. Past WINDOW_MAX the bottom is
 * dropped, and the window stops following the tail. Unchanged when it already
 * starts at the first item.
 */
export function growUp(w: ItemWindow, ids: readonly string[], step = WINDOW_STEP): ItemWindow {
	const { start, end } = windowRange(w, ids);
	if (start === 0) return w;
	const newStart = Math.max(0, start - step);
	const count = end - newStart;
	if (count <= WINDOW_MAX) return w.tail ? { tail: true, first: null, count } : { tail: false, first: ids[newStart], count };
	return { tail: false, first: ids[newStart], count: WINDOW_MAX };
}

/** The window moved `step` items down (the top dropped); it follows the tail again once it reaches it. */
export function slideDown(w: ItemWindow, ids: readonly string[], step = WINDOW_STEP): ItemWindow {
	if (w.tail) return w;
	const { start, end } = windowRange(w, ids);
	const count = end - start;
	const newEnd = Math.min(ids.length, end + step);
	if (newEnd >= ids.length) return { tail: true, first: null, count };
	const newStart = Math.max(0, newEnd - count);
	return { tail: false, first: ids[newStart], count };
}
