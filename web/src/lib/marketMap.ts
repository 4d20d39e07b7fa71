// The marketplace map (GET /store/marketplace-map, the marketplace's own JSON passed through): its sections
// (departments of employees, groups of tools) and the categories under each, and the category filter of the
// store page.

import { categoryList, type Category } from './store';

export interface MapSection {
	name: string;
	categories: Category[];
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

function section(v: unknown): MapSection[] {
	if (!isObject(v)) return [];
	const name = text(v.name ?? v.title ?? v.label ?? v.slug);
	const categories = categoryList(v.categories ?? v.items ?? v.children ?? []);
	return name && categories.length ? [{ name, categories }] : [];
}

/**
 * The sections of a map answer: a list of sections (also under `sections`, `departments`, `groups` or `map`),
 * or an object from section name to its categories. Sections without a name or a category are left out.
 */
export function mapSections(answer: unknown): MapSection[] {
	let list: unknown = answer;
	if (isObject(answer)) {
		const named = ['sections', 'departments', 'groups', 'map'].find((k) => Array.isArray(answer[k]));
		if (named) list = answer[named];
		else
			return Object.entries(answer).flatMap(([name, v]) => {
				const categories = categoryList(v);
				return Array.isArray(v) && categories.length ? [{ name, categories }] : [];
			});
	}
	return Array.isArray(list) ? list.flatMap(section) : [];
}

/** The store address with the category filter set to `slug` (null clears it); the other filters stay. */
export function withCategory(search: URLSearchParams, slug: string | null): string {
	const q = new URLSearchParams(search);
	if (slug) q.set('category', slug);
	else q.delete('category');
	const s = q.toString();
	return s ? `/marketplace?${s}` : '/marketplace';
}
