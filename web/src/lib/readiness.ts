// The start-up check: wait for the backend's health answer and read whether setup is complete.

import type { TimerId } from './socket';

export type ReadyPhase = 'connecting' | 'waiting' | 'ready';

export interface ReadinessState {
	phase: ReadyPhase;
	/** Whether onboarding is complete; null while unknown. */
	onboarded: boolean | null;
}

export interface ReadinessDeps {
	health: () => Promise<unknown | null>;
	setupComplete: () => Promise<boolean>;
	onChange: (s: ReadinessState) => void;
	setTimeout?: (fn: () => void, ms: number) => TimerId;
	clearTimeout?: (id: TimerId) => void;
	warn?: (msg: string, err?: unknown) => void;
}

export const READINESS_POLL_MS = 2000;

export function createReadiness(deps: ReadinessDeps) {
	const setT = deps.setTimeout ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
	const clearT = deps.clearTimeout ?? ((id: TimerId) => clearTimeout(id));
	let state: ReadinessState = { phase: 'connecting', onboarded: null };
	let timer: TimerId | null = null;
	let run = 0;

	const set = (s: Partial<ReadinessState>) => {
		state = { ...state, ...s };
		deps.onChange(state);
	};

	async function attempt(id: number) {
		// Both asked at once (one round trip less before the first page); the
		// setup answer counts only once the health answer came.
		const setup = deps.setupComplete().then(
			(done) => ({ done }),
			(err: unknown) => ({ err })
		);
		const h = await deps.health();
		if (id !== run) return;
		if (h === null) {
			set({ phase: 'waiting' });
			timer = setT(() => attempt(id), READINESS_POLL_MS);
			return;
		}
		set({ phase: 'ready' });
		try {
			const answer = await setup;
			if ('err' in answer) throw answer.err;
			if (id !== run) return;
			set({ onboarded: answer.done });
		} catch (err) {
			if (id !== run) return;
			(deps.warn ?? console.warn)('Could not reach backend for onboarding status', err);
			set({ phase: 'waiting' });
			timer = setT(() => attempt(id), READINESS_POLL_MS);
		}
	}

	return {
		start() {
			if (timer !== null) clearT(timer);
			timer = null;
			run += 1;
			set({ phase: state.phase === 'ready' ? 'ready' : 'connecting' });
			void attempt(run);
		},
		/** Onboarding finished in this page. */
		markOnboarded() {
			set({ onboarded: true });
		},
		get state() {
			return state;
		}
	};
}

export type Gate = 'embed' | 'waiting' | 'spinner' | 'onboarding' | 'frame' | 'to-onboarding';

/** What the root layout renders for a path in a readiness state. */
export function gateFor(path: string, s: ReadinessState): Gate {
	if (path === '/chat-embed' || path.startsWith('/chat-embed/')) return 'embed';
	if (s.onboarded === null) return s.phase === 'ready' ? 'spinner' : 'waiting';
	if (path === '/onboarding' || path.startsWith('/onboarding/')) return 'onboarding';
	// The terms are read from the onboarding too, before setup is done.
	if (path === '/terms' && !s.onboarded) return 'onboarding';
	return s.onboarded ? 'frame' : 'to-onboarding';
}
