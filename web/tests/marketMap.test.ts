import { describe, expect, it } from 'vitest';
import { mapSections, withCategory } from '../src/lib/marketMap';

describe('marketplace map', () => {
	const sales = { slug: 'sales', name: 'Sales', count: 4 };
	it.each([
		['a list of sections', [{ name: 'Employees', categories: [sales] }]],
		['sections under "departments"', { departments: [{ title: 'Employees', items: [sales] }] }],
		['sections under "sections"', { sections: [{ label: 'Employees', children: [{ slug: 'sales', name: 'Sales', itemCount: 4 }] }] }],
		['an object of section names', { Employees: [sales] }]
	])('reads %s', (_, answer) => {
		expect(mapSections(answer)).toEqual([{ name: 'Employees', categories: [{ slug: 'sales', name: 'Sales', count: 4 }] }]);
	});

	it.each([
		['nothing', null],
		['a section without a name', [{ categories: [sales] }]],
		['a section without categories', [{ name: 'Tools', categories: [] }]],
		['members that are not lists', { version: 3, title: 'Map' }]
	])('gives no section for %s', (_, answer) => {
		expect(mapSections(answer)).toEqual([]);
	});
});

describe('category filter', () => {
	it.each([
		['', 'sales', '/marketplace?category=sales'],
		['kind=skills&price=free', 'crm tools', '/marketplace?kind=skills&price=free&category=crm+tools'],
		['kind=skills&category=sales', 'hr', '/marketplace?kind=skills&category=hr'],
		['kind=skills&category=sales', null, '/marketplace?kind=skills'],
		['category=sales', null, '/marketplace']
	])('from ?%s choosing %s goes to %s', (search, slug, want) => {
		expect(withCategory(new URLSearchParams(search), slug)).toBe(want);
	});
});
