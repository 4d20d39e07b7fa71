// A marketplace install runs in the install dialog: the server answers after the
// install and reports its progress with the code events the dialog follows.

import { paths } from './api';
import { t } from './i18n';
import { shared } from './state.svelte';
import { openInstallDialog, webapi } from './services';
import type { Product } from './store';

function fail(text: string) {
	const f = shared.installFlow;
	if (f && f.status === 'installing') shared.installFlow = { ...f, status: 'error', text: text || t('install.failed') };
}

/** Opens the install dialog for a product and asks the server to install it; true when it did. */
export async function installProduct(p: Product): Promise<boolean> {
	openInstallDialog({ code: p.name, type: p.type, status: 'installing', text: t('market.installing', { name: p.name }), interactive: true });
	try {
		const r = (await webapi.post(paths.installProduct(p.id))) as { success?: boolean; error?: string };
		if (r.success === false) fail(r.error ?? '');
		return r.success !== false;
	} catch (e) {
		fail((e as Error).message);
		return false;
	}
}
