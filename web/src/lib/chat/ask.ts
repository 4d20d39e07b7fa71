// The options of a question the employee asks.

export interface AskOption {
	label: string;
	description?: string;
	recommended?: boolean;
}

export function askOptions(widgets: unknown[]): { options: AskOption[]; multi: boolean } {
	const w: any = Array.isArray(widgets) && widgets.length ? widgets[0] : null;
	if (!w || typeof w !== 'object') return { options: [{ label: 'Yes' }, { label: 'No' }], multi: false };
	const raw: unknown[] = Array.isArray(w.options) ? w.options : [];
	const options: AskOption[] = raw
		.map((o: any): AskOption | null =>
			typeof o === 'string'
				? { label: o }
				: o && typeof o === 'object' && typeof o.label === 'string'
					? { label: o.label, description: o.description, recommended: !!o.recommended }
					: null
		)
		.filter((o: AskOption | null): o is AskOption => o !== null);
	const multi = w.multiSelect === true || w.type === 'checkbox';
	return { options: options.length ? options : [{ label: 'Yes' }, { label: 'No' }], multi };
}

export const SKIP_VALUE = '__skip__';
