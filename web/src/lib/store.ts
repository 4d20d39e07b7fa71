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

const PRODUCT_KINDS = ['agents', 'apps', 'collections', 'connectors', 'plugins', 'skills'] as const;
export type ProductKind = (typeof PRODUCT_KINDS)[number];

export function productKind(v: string): ProductKind | null {
	return (PRODUCT_KINDS as readonly string[]).includes(v) ? (v as ProductKind) : null;
}

/** The page of a product: its type ("agent", "skill", …) names the kind, skills when unknown. */
export function productHref(p: Product): string {
	const kind = productKind(p.type.endsWith('s') ? p.type : `${p.type}s`) ?? 'skills';
	return `/marketplace/${kind}/${encodeURIComponent(p.id)}`;
}

export interface Category {
	slug: string;
	name: string;
	count: number;
}

const listOf = (answer: unknown, ...names: string[]): unknown[] => {
	if (Array.isArray(answer)) return answer;
	if (!answer || typeof answer !== 'object') return [];
	const a = answer as Record<string, unknown>;
	for (const n of names) if (Array.isArray(a[n])) return a[n] as unknown[];
	return [];
};

/** The categories of an answer (a list, or under `categories`), named items only. */
export function categoryList(answer: unknown): Category[] {
	return listOf(answer, 'categories', 'items').flatMap((x) => {
		if (typeof x === 'string') return x ? [{ slug: x, name: x, count: 0 }] : [];
		if (!x || typeof x !== 'object') return [];
		const c = x as Record<string, unknown>;
		const slug = text(c.slug ?? c.id ?? c.name);
		if (!slug) return [];
		const n = c.count ?? c.itemCount ?? c.productCount;
		return [{ slug, name: text(c.name ?? c.label) || slug, count: typeof n === 'number' ? n : 0 }];
	});
}

export interface Review {
	id: string;
	rating: number;
	body: string;
	reviewer: string;
}

/** The reviews of an answer ({reviews: [...]}). */
export function reviewList(answer: unknown): Review[] {
	return listOf(answer, 'reviews').flatMap((x) => {
		if (!x || typeof x !== 'object') return [];
		const r = x as Record<string, unknown>;
		const id = text(r.id);
		if (!id) return [];
		return [{ id, rating: typeof r.rating === 'number' ? r.rating : 0, body: text(r.body), reviewer: text(r.reviewerName) }];
	});
}

/** The media of an answer ({media: [...]}): https images only. */
export function mediaList(answer: unknown): string[] {
	return listOf(answer, 'media', 'items').flatMap((x) => {
		const u = typeof x === 'string' ? x : x && typeof x === 'object' ? text((x as Record<string, unknown>).url) : '';
		return /^https:\/\//.test(u) ? [u] : [];
	});
}

/** Organisations of an answer and the items each shares. */
export function orgList(answer: unknown): { id: string; name: string; products: Product[] }[] {
	return listOf(answer, 'orgs', 'organizations', 'items').flatMap((x) => {
		if (!x || typeof x !== 'object') return [];
		const o = x as Record<string, unknown>;
		const id = text(o.id ?? o.slug ?? o.name);
		if (!id) return [];
		return [{ id, name: text(o.name) || id, products: productList(o.products ?? o.items ?? []) }];
	});
}

/** The list with one product marked installed. */
export const markInstalled = (list: Product[], id: string): Product[] => list.map((x) => (x.id === id ? { ...x, installed: true } : x));
