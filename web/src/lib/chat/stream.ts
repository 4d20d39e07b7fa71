// Streamed text: working markers become the activity status, and text is let
// into its bubble a few characters per animation frame.

const WORKING = /\n?_Working[^_]*_\n?/g;

export function cutWorkingMarkers(text: string): { text: string; status: string | null } {
	let status: string | null = null;
	const out = text.replace(WORKING, (m) => {
		status = m.replace(/\n/g, '').replace(/^_+|_+$/g, '').trim();
		return '';
	});
	return { text: out, status };
}

/** Characters that move from a buffer of the given length in one frame. */
export function stepSize(buffered: number): number {
	return Math.max(2, Math.floor(buffered / 8));
}

export class StreamBuffer {
	private buffers = new Map<string, string>();

	push(agent: string, text: string): void {
		this.buffers.set(agent, (this.buffers.get(agent) ?? '') + text);
	}

	/** Moves one frame's share out of every buffer. */
	step(): [string, string][] {
		const out: [string, string][] = [];
		for (const [agent, buf] of this.buffers) {
			const n = stepSize(buf.length);
			out.push([agent, buf.slice(0, n)]);
			const rest = buf.slice(n);
			if (rest) this.buffers.set(agent, rest);
			else this.buffers.delete(agent);
		}
		return out;
	}

	/** Everything still buffered for one agent. */
	take(agent: string): string {
		const buf = this.buffers.get(agent) ?? '';
		this.buffers.delete(agent);
		return buf;
	}

	takeAll(): [string, string][] {
		const out = [...this.buffers.entries()];
		this.buffers.clear();
		return out;
	}

	get empty(): boolean {
		return this.buffers.size === 0;
	}
}
