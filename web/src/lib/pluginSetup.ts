// A plugin's API keys and its guided setup, as GET /plugins gives them ("authEnvVars", "setup") and as
// PUT /plugins/{slug}/config and POST /plugins/{slug}/setup take them back.

/** One item of GET /plugins/{slug}/config; a secret's value comes masked and goes back unchanged. */
export interface ConfigItem {
	key: string;
	value: string;
}

/**
 * The config body that saves new API keys: every current value as read (so required fields and stored
 * secrets stay as they are) with the keys typed in on top, blanks left out. Null when nothing was typed.
 */
export function apiKeysBody(config: ConfigItem[], entered: Record<string, string>): Record<string, string> | null {
	const typed = Object.entries(entered)
		.map(([k, v]) => [k, v.trim()] as const)
		.filter(([, v]) => v !== '');
	if (typed.length === 0) return null;
	const body: Record<string, string> = {};
	for (const c of config) body[c.key] = c.value;
	for (const [k, v] of typed) body[k] = v;
	return body;
}

export interface SetupField {
	key: string;
	label: string;
	placeholder: string;
	help: string;
	secret: boolean;
	multiline: boolean;
	required: boolean;
	initial: string;
}

export type SetupStep =
	| { kind: 'form' | 'credentials'; title: string; description: string; fields: SetupField[] }
	| { kind: 'generate'; title: string; description: string; buttonLabel: string; outputFormat: string }
	| { kind: 'external'; title: string; description: string; url: string; urlLabel: string; instructions: string[] };

export interface SetupWizard {
	title: string;
	description: string;
	steps: SetupStep[];
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

function field(v: unknown): SetupField[] {
	if (!isObject(v) || !text(v.key)) return [];
	const type = text(v.inputType);
	return [
		{
			key: text(v.key),
			label: text(v.label) || text(v.key),
			placeholder: text(v.placeholder),
			help: text(v.help),
			secret: type === 'password',
			multiline: type === 'textarea',
			required: v.required === true,
			initial: text(v.default)
		}
	];
}

function step(v: unknown): SetupStep[] {
	if (!isObject(v)) return [];
	const base = { title: text(v.title), description: text(v.description) };
	switch (v.kind) {
		case 'form':
		case 'credentials':
			return [{ kind: v.kind, ...base, fields: Array.isArray(v.fields) ? v.fields.flatMap(field) : [] }];
		case 'generate':
			return [{ kind: 'generate', ...base, buttonLabel: text(v.buttonLabel), outputFormat: text(v.outputFormat) }];
		case 'external': {
			// Only web pages are offered as links.
			const url = /^https?:\/\/\S+$/i.test(text(v.url)) ? text(v.url) : '';
			const instructions = Array.isArray(v.instructions) ? v.instructions.filter((x): x is string => typeof x === 'string') : [];
			return [{ kind: 'external', ...base, url, urlLabel: text(v.urlLabel), instructions }];
		}
		default:
			return [];
	}
}

/** The wizard of a plugin's "setup" member, or null when it has none with steps. */
export function setupWizard(setup: unknown): SetupWizard | null {
	if (!isObject(setup) || !Array.isArray(setup.steps)) return null;
	// Step numbers index the plugin's own list, so a step that cannot be read leaves the wizard unusable.
	const steps = setup.steps.flatMap(step);
	if (steps.length === 0 || steps.length !== setup.steps.length) return null;
	return { title: text(setup.title), description: text(setup.description), steps };
}

/** The values a step starts with: those entered so far, else each field's default. */
export function stepValues(s: SetupStep, entered: Record<string, string>): Record<string, string> {
	if (s.kind !== 'form' && s.kind !== 'credentials') return {};
	return Object.fromEntries(s.fields.map((f) => [f.key, entered[f.key] ?? f.initial]));
}

/** The first required field of a step left blank, or null. */
export function missingField(s: SetupStep, values: Record<string, string>): SetupField | null {
	if (s.kind !== 'form' && s.kind !== 'credentials') return null;
	return s.fields.find((f) => f.required && !(values[f.key] ?? '').trim()) ?? null;
}

/** The body of POST /plugins/{slug}/setup for a generate step. */
export const generateBody = (stepIndex: number, values: Record<string, string>) => ({ stepIndex, values });

/** What a setup run answered: its output, else why it failed. */
export function generateOutcome(answer: unknown): { ok: true; output: string } | { ok: false; error: string } {
	const a = isObject(answer) ? answer : {};
	if (a.ok === true) return { ok: true, output: text(a.output) };
	const why = [text(a.error), text(a.stderr).trim()].filter(Boolean).join(': ');
	return { ok: false, error: why };
}
