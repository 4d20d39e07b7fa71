// Where the commander draws each node: its saved position, else a place on a grid.

export interface Point {
	x: number;
	y: number;
}

export const NODE_W = 150;
export const NODE_H = 48;
const GAP_X = 200;
const GAP_Y = 100;
const COLUMNS = 4;

export function placeNodes(nodes: readonly { id: string; position?: { x: number | null; y: number | null } }[]): Map<string, Point> {
	const out = new Map<string, Point>();
	let free = 0;
	for (const n of nodes) {
		const p = n.position;
		if (p && typeof p.x === 'number' && typeof p.y === 'number') out.set(n.id, { x: p.x, y: p.y });
		else {
			out.set(n.id, { x: 24 + (free % COLUMNS) * GAP_X, y: 24 + Math.floor(free / COLUMNS) * GAP_Y });
			free++;
		}
	}
	return out;
}
