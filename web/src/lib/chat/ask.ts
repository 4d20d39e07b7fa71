// The options of a question the employee asks.

export interface AskOption {
	label: string;
	description?: string;
	recommended?: boolean;
}

/** A widget as the ask tool describes it; only its first one is read. */
interface AskWidget {
	type?: string;
	multiSelect?: boolean;
	options?: unknown;
}

/** An option given as an object rather than as its label alone. */
interface AskWidgetOption {
	label?: unknown;
	description?: string;
	recommended?: unknown;
}

function option(o: unknown): AskOption | null {
	if (typeof o === 'string') return { label: o };
	if (!o || typeof o !== 'object') return null;
	const { label, description, recommended } = o as AskWidgetOption;
	return typeof label === 'string' ? { label, description, recommended: !!recommended } : null;
}

export function askOptions(widgets: unknown[]): { options: AskOption[]; multi: boolean } {
	const first: unknown = Array.isArray(widgets) && widgets.length ? widgets[0] : null;
	if (!first || typeof first !== 'object') return { options: [{ label: 'Yes' }, { label: 'No' }], multi: false };
	const w = first as AskWidget;
	const raw: unknown[] = Array.isArray(w.options) ? w.options : [];
	const options: AskOption[] = raw.map(option).filter((o): o is AskOption => o !== null);
	const multi = w.multiSelect === true || w.type === 'checkbox';
	return { options: options.length ? options : [{ label: 'Yes' }, { label: 'No' }], multi };
}

export const SKIP_VALUE = '__skip__';
