// The plans of the cloud account's price list, as the pricing page shows them.

export interface Plan {
	id: string;
	name: string;
	description: string;
	/** "$12.00", or "" when the price has no amount. */
	amount: string;
	interval: string;
	features: string[];
	order: number;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

function money(cents: unknown, currency: string): string {
	if (typeof cents !== 'number' || !Number.isFinite(cents)) return '';
	const code = (currency || 'usd').toUpperCase();
	try {
		return new Intl.NumberFormat('en', { style: 'currency', currency: code }).format(cents / 100);
	} catch {
		return `${(cents / 100).toFixed(2)} ${code}`;
	}
}

/** The plans of GET /orvoai/billing/prices ({prices: [...]}), by display order, then amount. */
export function planList(answer: unknown): Plan[] {
	const a = answer as Record<string, unknown> | null;
	const list = a && typeof a === 'object' && Array.isArray(a.prices) ? a.prices : [];
	const plans = list.flatMap((x): (Plan & { cents: number })[] => {
		if (!x || typeof x !== 'object') return [];
		const p = x as Record<string, unknown>;
		const id = str(p.id) || str(p.stripePriceId);
		if (!id) return [];
		return [
			{
				id,
				name: str(p.displayName) || str(p.nickname) || id,
				description: str(p.description),
				amount: money(p.amountCents, str(p.currency)),
				interval: str(p.interval),
				features: Array.isArray(p.features) ? p.features.filter((f): f is string => typeof f === 'string' && f !== '') : [],
				order: typeof p.displayOrder === 'number' ? p.displayOrder : Number.MAX_SAFE_INTEGER,
				cents: typeof p.amountCents === 'number' ? p.amountCents : 0
			}
		];
	});
	plans.sort((x, y) => x.order - y.order || x.cents - y.cents);
	return plans.map(({ cents: _cents, ...plan }) => plan);
}

/** Whether a plan is the account's current one (its name or id given as the plan). */
export function isCurrentPlan(p: Plan, current: string): boolean {
	const c = current.trim().toLowerCase();
	return c !== '' && (p.id.toLowerCase() === c || p.name.toLowerCase() === c);
}
