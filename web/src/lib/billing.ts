// Billing answers come from the cloud account as they are; these read the parts the page shows.

export interface Invoice {
	id: string;
	amount: string;
	date: string;
	url: string;
}

const str = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

function when(v: unknown): string {
	if (typeof v === 'number') return new Date(v < 1e12 ? v * 1000 : v).toLocaleDateString();
	return str(v);
}

/** The invoices of an answer ({invoices: [...]} or a list), newest as given. */
export function invoiceList(answer: unknown): Invoice[] {
	const a = answer as Record<string, unknown> | unknown[] | null;
	const list = Array.isArray(a) ? a : a && typeof a === 'object' && Array.isArray(a.invoices) ? a.invoices : [];
	return list.flatMap((x) => {
		if (!x || typeof x !== 'object') return [];
		const i = x as Record<string, unknown>;
		const id = str(i.id ?? i.number);
		if (!id) return [];
		const cents = typeof i.amountCents === 'number' ? i.amountCents : typeof i.amount_due === 'number' ? i.amount_due : null;
		const url = str(i.url ?? i.hostedInvoiceUrl ?? i.pdf);
		return [{ id, amount: cents !== null ? `$${(cents / 100).toFixed(2)}` : str(i.amount), date: when(i.date ?? i.created ?? i.createdAt), url: /^https:\/\//.test(url) ? url : '' }];
	});
}

/** The address an answer points the browser to, when it is an https address. */
export function redirectUrl(answer: unknown): string {
	const u = str((answer as Record<string, unknown> | null)?.url);
	return /^https:\/\//.test(u) ? u : '';
}
