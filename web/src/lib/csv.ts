// CSV and TSV for the work panel's table preview.

export function parseDelimited(text: string, delimiter: string): string[][] {
	const rows: string[][] = [];
	let row: string[] = [];
	let field = '';
	let quoted = false;
	for (let i = 0; i < text.length; i++) {
		const ch = text[i];
		if (quoted) {
			if (ch === '"') {
				if (text[i + 1] === '"') {
					field += '"';
					i++;
				} else quoted = false;
			} else field += ch;
			continue;
		}
		if (ch === '"' && field === '') quoted = true;
		else if (ch === delimiter) {
			row.push(field);
			field = '';
		} else if (ch === '\n' || ch === '\r') {
			if (ch === '\r' && text[i + 1] === '\n') i++;
			row.push(field);
			rows.push(row);
			row = [];
			field = '';
		} else field += ch;
	}
	if (field !== '' || row.length) {
		row.push(field);
		rows.push(row);
	}
	return rows;
}

export const PREVIEW_ROW_LIMIT = 500;

export interface TablePreview {
	header: string[];
	rows: string[][];
	total: number;
}

/** The header row and at most 500 data rows of a table, with the count of all data rows. */
export function rowsPreview(all: string[][]): TablePreview {
	const [header = [], ...data] = all;
	return { header, rows: data.slice(0, PREVIEW_ROW_LIMIT), total: data.length };
}

export function tablePreview(text: string, delimiter = ','): TablePreview {
	return rowsPreview(parseDelimited(text, delimiter));
}

/** A sheet's cells as text: empty cells empty, dates in ISO form, everything else as written. */
export function sheetRows(data: unknown[][]): string[][] {
	return data.map((row) =>
		row.map((c) => (c === null || c === undefined ? '' : c instanceof Date ? c.toISOString() : String(c)))
	);
}
