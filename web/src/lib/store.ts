// Store answers are passed through from the marketplace; their lists come under a few names.

export interface Product {
	id: string;
	name: string;
	description: string;
	type: string;
	installed: boolean;
}

const KINDS = ['agents', 'apps', 'connectors', 'plugins', 'skills'] as const;
export type StoreKind = (typeof KINDS)[number];

export function storeKind(v: string | null): StoreKind | '' {
	return (KINDS as readonly string[]).includes(v ?? '') ? (v as StoreKind) : '';
}

function text(v: unknown): string {
	return typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '';
}

/** The products of an answer: its `products`, `items` or `results` list, or the answer itself when a list. */
export function productList(answer: unknown): Product[] {
	const a = answer as Record<string, unknown> | unknown[] | null;
	const list = Array.isArray(a) ? a : a && typeof a === 'object' ? (a.products ?? a.items ?? a.results ?? []) : [];
	if (!Array.isArray(list)) return [];
	return list.flatMap((x) => {
		if (!x || typeof x !== 'object') return [];
		const p = x as Record<string, unknown>;
		const id = text(p.id ?? p.productId ?? p.slug);
		if (!id) return [];
		return [
			{
				id,
				name: text(p.name ?? p.title) || id,
				description: text(p.description ?? p.tagline),
				type: text(p.type ?? p.kind ?? p.artifactType),
				installed: p.installed === true || p.isInstalled === true
			}
		];
	});
}
