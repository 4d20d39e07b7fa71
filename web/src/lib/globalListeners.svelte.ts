// Socket listeners that the whole interface reacts to, attached once after onboarding.

import { paths } from './api';
import { t } from './i18n';
import { getWebSocketClient, toast, webapi } from './services';
import { shared, type PluginAuth } from './state.svelte';
import { applyDepEvent, applyPluginEvent } from './installDeps';
import { addPage, markAllRead, markRead, NOTICE_PAGE, noticeRows, removeNotice, toNotice } from './notifications';
import { failureReason, isNotImplemented } from './unavailable';
import { shellNotify } from './shell';
import type { NoticeListAnswer, ServerFrames, UpdateAvailable } from './wire';

const EXTENSION_STORE_URL = 'https://chromewebstore.google.com/';
const EXTENSION_WARN_EVERY_MS = 600_000;
let lastExtensionWarning = -Infinity;
const systemNotified = new Set<string>();

/** One more page of the notification list (50 from `offset`); a failure leaves the list as it is. */
export async function loadNotifications(offset = 0) {
	const res = await webapi.get<NoticeListAnswer>(paths.listNotifications(), { limit: NOTICE_PAGE, offset }).catch((e) => {
		console.warn('load notifications failed', e);
		return null;
	});
	if (!res) return;
	const next = addPage(offset === 0 ? [] : shared.notifications, noticeRows(res));
	if (offset === 0) {
		// Notices that arrived over the socket while the first page loaded stay on top.
		const known = new Set(next.list.map((n) => n.id));
		next.list = [...shared.notifications.filter((n) => !known.has(n.id)), ...next.list];
	}
	shared.notifications = next.list;
	shared.notificationsMore = next.more;
}

/** The next page, while the last one was full. */
export function loadMoreNotifications() {
	if (shared.notificationsMore) return loadNotifications(shared.notifications.length);
}

// Each change shows at once; the server is told after, and its failures are ignored.
const quietly = (p: Promise<unknown>) => p.catch((e) => console.warn('notification update failed', e));

export function readNotice(id: string) {
	shared.notifications = markRead(shared.notifications, id);
	return quietly(webapi.put(paths.markNotificationRead(id)));
}

export function readAllNotices() {
	shared.notifications = markAllRead(shared.notifications);
	return quietly(webapi.put(paths.markAllNotificationsRead()));
}

export function deleteNotice(id: string) {
	shared.notifications = removeNotice(shared.notifications, id);
	return quietly(webapi.delete(paths.deleteNotification(id)));
}

export function attachGlobalListeners(): () => void {
	const ws = getWebSocketClient();
	const offs: (() => void)[] = [];
	// A frame without data is read as one whose fields are all absent.
	const on = <K extends keyof ServerFrames>(type: K, fn: (d: ServerFrames[K]) => void) => offs.push(ws.on(type, (d) => fn(d ?? ({} as ServerFrames[K]))));

	on('notification', (d) => {
		const n = toNotice(d);
		shared.notifications = [n, ...shared.notifications.filter((x) => x.id !== n.id)];
		toast(n.type === 'error' ? 'error' : 'info', n.title || n.body);
		if (!systemNotified.has(n.id)) {
			systemNotified.add(n.id);
			void shellNotify(n.title || 'Orvo', n.body);
		}
	});
	on('notification_created', (d) => {
		const n = toNotice(d);
		shared.notifications = [n, ...shared.notifications.filter((x) => x.id !== n.id)];
	});
	on('browser_extension_disconnected', (d) => {
		if (d.reason === 'reconnecting') return;
		const now = Date.now();
		if (now - lastExtensionWarning < EXTENSION_WARN_EVERY_MS) return;
		lastExtensionWarning = now;
		toast('warning', t('toast.extensionMissing'), {
			duration: 12_000,
			action: { label: t('toast.installExtension'), url: EXTENSION_STORE_URL }
		});
	});
	on('agent_status', (d) => {
		if (d.status === 'error') toast('error', `${d.agentName || t('toast.agentError')}: ${d.message || t('toast.errorOccurred')}`);
	});
	on('quota_warning', (d) => {
		if (d.text) toast('warning', String(d.text));
	});
	on('plugin_auth_url', (d) => {
		if (typeof d.url === 'string' && /^https?:/i.test(d.url)) window.open(d.url, '_blank', 'noopener');
	});
	on('update_available', (d) => {
		shared.updateState = {
			...shared.updateState,
			available: true,
			latestVersion: d.latestVersion,
			currentVersion: d.currentVersion,
			canAutoUpdate: d.canAutoUpdate
		};
	});
	on('update_progress', (d) => {
		shared.updateState = { ...shared.updateState, percent: Number(d.percent) || 0 };
	});
	on('update_ready', () => {
		shared.updateState = { ...shared.updateState, ready: true, percent: 100 };
	});
	on('update_error', (d) => {
		const error = String(d.error ?? d.message ?? t('update.failed'));
		shared.updateState = { ...shared.updateState, error };
		toast('error', error);
	});
	on('system_event', (d) => {
		if (d.level === 'error') toast('error', String(d.message || t('toast.systemError')));
	});
	on('artifact_updates_available', (d) => {
		if (Number(d.count) > 0) toast('info', t('toast.updatesAvailable', { count: Number(d.count) }));
	});
	on('artifact_update_applied', (d) => toast('success', t('toast.updated', { type: String(d.type ?? ''), version: String(d.version ?? '') })));
	on('artifact_update_failed', (d) => toast('error', t('toast.updateFailed', { error: String(d.error ?? '') })));
	on('approval_request', (d) => {
		if (!d.request_id) return;
		if (!shared.approvals.some((r) => r.request_id === d.request_id)) shared.approvals = [...shared.approvals, d];
	});
	on('plan_changed', (d) => {
		if (typeof d.plan === 'string' && d.plan) shared.planDialog = d.plan;
	});
	// The install flow follows the server's progress for an install code: each
	// change while it is installing waits ten seconds more before it counts as done.
	let finalizeTimer: ReturnType<typeof setTimeout> | undefined;
	const armFinalize = () => {
		clearTimeout(finalizeTimer);
		finalizeTimer = setTimeout(() => {
			const s = shared.installFlow;
			if (!s || s.status !== 'installing') return;
			shared.installFlow = { ...s, status: 'done', text: t('install.finalizing', { type: cap(s.type) }) };
			if (!s.interactive) setTimeout(() => (shared.installFlow = null), 2000);
		}, 10_000);
	};
	const unwatchFlow = $effect.root(() => {
		$effect(() => {
			const s = shared.installFlow;
			if (s && s.status === 'installing') armFinalize();
		});
	});
	offs.push(unwatchFlow, () => clearTimeout(finalizeTimer));
	on('code_processing', (d) => {
		const s = shared.installFlow;
		if (!s) return;
		shared.installFlow = { ...s, text: String(d.status_message ?? s.text), interactive: !!d.interactive || s.interactive };
	});
	on('code_result', (d) => {
		const s = shared.installFlow;
		if (!s) return;
		clearTimeout(finalizeTimer);
		if (!d.success) {
			shared.installFlow = { ...s, status: 'error', text: String(d.error || t('install.failed')) };
			return;
		}
		const name = String(d.artifact_name ?? s.code);
		const type = String(d.artifact_type ?? '');
		if ((type === 'agent' || type === 'app') && d.artifact_id) {
			// The dialog takes the agent through its inputs, schedule and activation.
			shared.installFlow = { ...s, status: 'setup', agentId: String(d.artifact_id), name, text: t('install.settingUp', { name }) };
			return;
		}
		shared.installFlow = { ...s, status: 'done', text: String(d.message || t('install.installed', { name })) };
		if (!s.interactive) setTimeout(() => (shared.installFlow = null), 1500);
	});
	// Dependencies installed along with an item, one row each.
	on('dep_cascade_start', (d) => {
		shared.installCascade = Number(d.total) || 0;
	});
	for (const type of ['dep_pending', 'dep_started', 'dep_installed', 'dep_failed'] as const) {
		on(type, (d) => {
			shared.installDeps = applyDepEvent(shared.installDeps, type, d);
		});
	}
	for (const type of ['plugin_installing', 'plugin_installed'] as const) {
		on(type, (d) => {
			shared.installDeps = applyPluginEvent(shared.installDeps, type, String(d.plugin ?? ''));
		});
	}
	on('dep_needs_setup', (d) => {
		const items = Array.isArray(d.items) ? (d.items as PluginAuthItem[]) : [];
		shared.installAuth = mergeAuth(shared.installAuth, items);
	});
	on('dep_cascade_complete', () => {
		shared.installCascade = null;
		void reloadPluginAuth();
	});
	on('plugin_auth_complete', (d) => {
		const slug = String(d.plugin ?? d.slug ?? '');
		shared.installAuth = shared.installAuth.map((p) => (p.slug === slug ? { ...p, state: 'connected' } : p));
	});
	on('plugin_auth_error', (d) => {
		const slug = String(d.plugin ?? d.slug ?? '');
		shared.installAuth = shared.installAuth.map((p) => (p.slug === slug ? { ...p, state: 'failed' } : p));
	});

	// The first page is read now and again each time the socket comes up
	// (after its first connection and every reconnection): a notice made
	// between that read's answer and the socket's "auth_ok" reaches this page
	// by no event.
	let last: string | null = null;
	offs.push(
		ws.onStatus((st) => {
			if (st === 'error') toast('warning', t('toast.connectionLost'));
			if (st === 'connected' && last !== null && last !== 'connected') void loadNotifications(0);
			last = st;
		})
	);
	void loadNotifications(0);
	return () => offs.forEach((f) => f());
}

export type PluginAuthItem = { slug?: unknown; label?: unknown; authType?: unknown; agentId?: unknown };

/** The sign-in list with new plugins added; the ones already listed keep their state. */
export function mergeAuth(list: PluginAuth[], items: PluginAuthItem[]): PluginAuth[] {
	const out = [...list];
	for (const i of items) {
		const slug = typeof i.slug === 'string' ? i.slug : '';
		if (!slug || out.some((p) => p.slug === slug)) continue;
		out.push({
			slug,
			label: typeof i.label === 'string' && i.label ? i.label : slug,
			authType: typeof i.authType === 'string' ? i.authType : '',
			agentId: typeof i.agentId === 'string' ? i.agentId : '',
			state: 'pending'
		});
	}
	return out;
}

/** The plugins still wanting a sign-in, read again from the installed agent. */
export async function reloadPluginAuth() {
	const id = shared.installFlow?.agentId;
	if (!id) return;
	try {
		const r = await webapi.get<{ pluginsNeedingAuth?: PluginAuthItem[] }>(paths.getAgent(id));
		shared.installAuth = mergeAuth(shared.installAuth, (r.pluginsNeedingAuth ?? []).map((p) => ({ ...p, agentId: id })));
	} catch (e) {
		console.warn('reload plugin sign-ins failed', e);
	}
}

function cap(s: string) {
	return s ? s[0].toUpperCase() + s.slice(1) : s;
}

/** Asks the program for a newer version; `inPlace`: the page shows the answer itself (`shared.updateState.checked`), so no toast. */
export async function checkForUpdates(opts: { inPlace?: boolean } = {}): Promise<'available' | 'latest' | 'error'> {
	const tell = (type: 'info' | 'error', checked: string) => {
		shared.updateState = { ...shared.updateState, checked };
		if (!opts.inPlace) toast(type, checked);
	};
	try {
		const r = await webapi.get<UpdateAvailable>(paths.checkUpdate());
		if (r.available) {
			shared.updateState = {
				...shared.updateState,
				available: true,
				latestVersion: r.latestVersion,
				currentVersion: r.currentVersion,
				canAutoUpdate: r.canAutoUpdate,
				checked: undefined
			};
			return 'available';
		}
		tell('info', t('toast.latest'));
		return 'latest';
	} catch (e) {
		// A build without the updater says so; it is not a failure of the check.
		if (isNotImplemented(e)) {
			tell('info', t('update.notAvailable'));
			return 'latest';
		}
		// The server's own reason ("no release server configured"), when it gave one.
		tell('error', failureReason(e, t('toast.checkFailed')));
		return 'error';
	}
}
