import { beforeEach, describe, expect, it, vi } from 'vitest';
import { categoryList, markInstalled, mediaList, orgList, productHref, reviewList, type Product } from '../src/lib/store';
import { isCurrentPlan, planList } from '../src/lib/pricing';

const post = vi.fn();
vi.mock('../src/lib/services', async () => {
	const { shared } = await import('../src/lib/state.svelte');
	return {
		webapi: { post: (...a: unknown[]) => post(...a) },
		openInstallDialog: (s: unknown) => {
			shared.installDeps = [];
			shared.installFlow = s as typeof shared.installFlow;
		}
	};
});

const product = (over: Partial<Product> = {}): Product => ({ id: 'p1', name: 'Mail', description: '', type: 'skill', installed: false, ...over });

describe('product pages', () => {
	it.each([
		['agent', '/marketplace/agents/p1'],
		['skill', '/marketplace/skills/p1'],
		['plugins', '/marketplace/plugins/p1'],
		['collection', '/marketplace/collections/p1'],
		['', '/marketplace/skills/p1'],
		['weird', '/marketplace/skills/p1']
	])('type %j opens %s', (type, href) => {
		expect(productHref(product({ type }))).toBe(href);
	});

	it('escapes the id in the address', () => {
		expect(productHref(product({ id: 'a/b?c' }))).toBe('/marketplace/skills/a%2Fb%3Fc');
	});

	it('marks one product installed', () => {
		expect(markInstalled([product(), product({ id: 'p2' })], 'p2').map((p) => p.installed)).toEqual([false, true]);
	});
});

describe('store readers', () => {
	it('reads categories from a list or an object, names and counts', () => {
		expect(categoryList({ categories: [{ slug: 'sales', name: 'Sales', count: 3 }, { name: 'Ops' }, {}, 'legal'] })).toEqual([
			{ slug: 'sales', name: 'Sales', count: 3 },
			{ slug: 'Ops', name: 'Ops', count: 0 },
			{ slug: 'legal', name: 'legal', count: 0 }
		]);
		expect(categoryList([{ id: 'x', itemCount: 2 }])).toEqual([{ slug: 'x', name: 'x', count: 2 }]);
		expect(categoryList(null)).toEqual([]);
	});

	it('reads reviews and drops those without an id', () => {
		expect(reviewList({ reviews: [{ id: 'r1', rating: 4, body: 'Good', reviewerName: 'Ann' }, { rating: 1 }] })).toEqual([
			{ id: 'r1', rating: 4, body: 'Good', reviewer: 'Ann' }
		]);
	});

	it('keeps only https media', () => {
		expect(mediaList({ media: ['https://cdn/a.png', { url: 'https://cdn/b.png' }, 'javascript:alert(1)', { url: 'http://x/c.png' }] })).toEqual([
			'https://cdn/a.png',
			'https://cdn/b.png'
		]);
	});

	it('reads organisations with their shared products', () => {
		expect(orgList({ orgs: [{ id: 'o1', name: 'Acme', products: [{ id: 'p', name: 'P' }] }, { name: '' }] })).toEqual([
			{ id: 'o1', name: 'Acme', products: [{ id: 'p', name: 'P', description: '', type: '', installed: false }] }
		]);
	});
});

describe('plans', () => {
	const prices = {
		prices: [
			{ id: 'pro', displayName: 'Pro', amountCents: 2000, currency: 'usd', interval: 'month', displayOrder: 2, features: ['More', '', 3] },
			{ id: 'free', nickname: 'Free', amountCents: 0, currency: 'usd', interval: 'month', displayOrder: 1 },
			{ stripePriceId: 'price_x', amountCents: 999, currency: 'eur' },
			{ displayName: 'no id' },
			'junk'
		]
	};

	it('orders by display order and formats the amount', () => {
		const plans = planList(prices);
		expect(plans.map((p) => [p.id, p.name, p.amount, p.interval])).toEqual([
			['free', 'Free', '$0.00', 'month'],
			['pro', 'Pro', '$20.00', 'month'],
			['price_x', 'price_x', '€9.99', '']
		]);
		expect(plans[1].features).toEqual(['More']);
	});

	it('reads an answer without prices as no plans', () => {
		expect(planList({})).toEqual([]);
		expect(planList(null)).toEqual([]);
	});

	it.each([
		['pro', true],
		['Pro', true],
		[' PRO ', true],
		['free', false],
		['', false]
	])('current plan %j is Pro: %s', (current, want) => {
		expect(isCurrentPlan(planList(prices)[1], current)).toBe(want);
	});
});

describe('installing from the marketplace', async () => {
	const { installProduct } = await import('../src/lib/storeInstall');
	const { shared } = await import('../src/lib/state.svelte');

	beforeEach(() => {
		post.mockReset();
		shared.installFlow = null;
	});

	it('opens the dialog and asks for the install of that product', async () => {
		post.mockImplementation(async () => {
			expect(shared.installFlow).toMatchObject({ code: 'Mail', status: 'installing', interactive: true });
			return { success: true };
		});
		expect(await installProduct(product())).toBe(true);
		expect(post).toHaveBeenCalledWith('/api/v1/store/products/p1/install');
	});

	it('shows a refused call in the dialog', async () => {
		post.mockRejectedValue(new Error('not connected to OrvoAI'));
		expect(await installProduct(product())).toBe(false);
		expect(shared.installFlow).toMatchObject({ status: 'error', text: 'not connected to OrvoAI' });
	});

	it('shows a failed install the events did not report', async () => {
		post.mockResolvedValue({ success: false, error: 'no code' });
		expect(await installProduct(product())).toBe(false);
		expect(shared.installFlow).toMatchObject({ status: 'error', text: 'no code' });
	});

	it('keeps what the events already showed', async () => {
		post.mockImplementation(async () => {
			shared.installFlow = { ...shared.installFlow!, status: 'error', text: 'from code_result' };
			return { success: false, error: 'other' };
		});
		await installProduct(product());
		expect(shared.installFlow).toMatchObject({ text: 'from code_result' });
	});
});
