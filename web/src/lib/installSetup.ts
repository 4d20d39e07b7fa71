// The inputs an installed agent asks for, as GET /agents/{id} lists them.

export interface InputField {
	key: string;
	label?: string;
	type?: string;
	required?: boolean;
	description?: string;
	placeholder?: string;
	default?: unknown;
	options?: { value: string; label: string }[];
}

/** The starting value of each field: the saved value, else its default, else empty. */
export function inputDefaults(fields: InputField[], saved: string | null | undefined): Record<string, string> {
	let stored: Record<string, unknown> = {};
	try {
		const v = JSON.parse(saved || '{}');
		if (v && typeof v === 'object' && !Array.isArray(v)) stored = v;
	} catch {
		stored = {};
	}
	const out: Record<string, string> = {};
	for (const f of fields) {
		const v = stored[f.key] ?? f.default;
		out[f.key] = v === undefined || v === null ? '' : typeof v === 'string' ? v : JSON.stringify(v);
	}
	return out;
}
