// Routes whose server side is not built yet answer 501; pages show "Not available yet" for them.

export const NOT_AVAILABLE = 'Not available yet';

export function isNotImplemented(e: unknown): boolean {
	const r = (e as { response?: { status?: number } } | null)?.response;
	return !!r && r.status === 501;
}

/**
 * A failed call as the page shows it: "Not available yet" at 501, the
 * server's own reason when it answered with one ("not connected to
 * OrvoAI"), else the given text.
 */
export function failureReason(e: unknown, fallback: string): string {
	if (isNotImplemented(e)) return NOT_AVAILABLE;
	const failure = e as { response?: { status?: number }; message?: unknown } | null;
	if (failure?.response && typeof failure.message === 'string' && failure.message && !/^HTTP \d+$/.test(failure.message)) return failure.message;
	return fallback;
}

/** A load failure as the page shows it: "Not available yet" at 501, else the given text. */
export function loadFailure(e: unknown, fallback: string): string {
	return isNotImplemented(e) ? NOT_AVAILABLE : fallback;
}
