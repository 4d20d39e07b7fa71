// Socket listeners that the whole interface reacts to, attached once after onboarding.

import { get } from 'svelte/store';
import { t } from './i18n';
import {
	approvals, getWebSocketClient, notifications, notificationsMore, planDialog, toast, updateState,
	webapi, installFlow, type Notice
} from './services';
import type { ApprovalRequest } from './chat/approval';
import { shellNotify } from './shell';

const EXTENSION_STORE_URL = 'https://chromewebstore.google.com/';
const EXTENSION_WARN_EVERY_MS = 600_000;
let lastExtensionWarning = -Infinity;
const systemNotified = new Set<string>();

function toNotice(d: any): Notice {
	return {
		id: String(d.id ?? `ws-${Date.now()}`),
		type: String(d.type ?? 'system'),
		title: String(d.title ?? ''),
		body: String(d.message ?? d.body ?? ''),
		link: d.link ?? d.actionUrl,
		agentId: d.agentId,
		createdAt: typeof d.createdAt === 'number' ? d.createdAt : undefined,
		read: !!d.readAt
	};
}

export async function loadNotifications(offset = 0) {
	const res: any = await webapi.get('/api/v1/notifications', { limit: 50, offset }).catch(() => null);
	if (!res) return;
	const list: any[] = Array.isArray(res) ? res : Array.isArray(res.notifications) ? res.notifications : [];
	notificationsMore.set(list.length === 50);
	notifications.update((cur) => {
		const seen = new Set(cur.map((n) => n.id));
		return [...cur, ...list.map(toNotice).filter((n) => !seen.has(n.id))];
	});
}

export function attachGlobalListeners(): () => void {
	const ws = getWebSocketClient();
	const offs: (() => void)[] = [];
	const on = (type: string, fn: (d: any) => void) => offs.push(ws.on(type, (d) => fn(d ?? {})));

	on('notification', (d) => {
		const n = toNotice(d);
		notifications.update((l) => [n, ...l.filter((x) => x.id !== n.id)]);
		toast(n.type === 'error' ? 'error' : 'info', n.title || n.body);
		if (!systemNotified.has(n.id)) {
			systemNotified.add(n.id);
			void shellNotify(n.title || 'Orvo', n.body);
		}
	});
	on('notification_created', (d) => {
		const n = toNotice(d);
		notifications.update((l) => [n, ...l.filter((x) => x.id !== n.id)]);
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
	on('update_available', (d) =>
		updateState.update((s) => ({ ...s, available: true, latestVersion: d.latestVersion, currentVersion: d.currentVersion, canAutoUpdate: d.canAutoUpdate }))
	);
	on('update_progress', (d) => updateState.update((s) => ({ ...s, percent: Number(d.percent) || 0 })));
	on('update_ready', () => updateState.update((s) => ({ ...s, ready: true, percent: 100 })));
	on('update_error', (d) => {
		const error = String(d.error ?? d.message ?? t('update.failed'));
		updateState.update((s) => ({ ...s, error }));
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
	on('approval_request', (d: ApprovalRequest) => {
		if (!d.request_id) return;
		approvals.update((q) => (q.some((r) => r.request_id === d.request_id) ? q : [...q, d]));
	});
	on('plan_changed', (d) => {
		if (typeof d.plan === 'string' && d.plan) planDialog.set(d.plan);
	});
	// The install flow follows the server's progress for an install code.
	let finalizeTimer: any = null;
	const armFinalize = () => {
		clearTimeout(finalizeTimer);
		finalizeTimer = setTimeout(() => {
			const s = get(installFlow);
			if (!s || s.status !== 'installing') return;
			installFlow.set({ ...s, status: 'done', text: t('install.finalizing', { type: cap(s.type) }) });
			if (!s.interactive) setTimeout(() => installFlow.set(null), 2000);
		}, 10_000);
	};
	const unsubFlow = installFlow.subscribe((s) => {
		if (s && s.status === 'installing') armFinalize();
	});
	offs.push(unsubFlow, () => clearTimeout(finalizeTimer));
	on('code_processing', (d) => {
		const s = get(installFlow);
		if (!s) return;
		installFlow.set({ ...s, text: String(d.status_message ?? s.text), interactive: !!d.interactive || s.interactive });
	});
	on('code_result', (d) => {
		const s = get(installFlow);
		if (!s) return;
		clearTimeout(finalizeTimer);
		if (!d.success) {
			installFlow.set({ ...s, status: 'error', text: String(d.error || t('install.failed')) });
			return;
		}
		const name = String(d.artifact_name ?? s.code);
		installFlow.set({ ...s, status: 'done', text: String(d.message || t('install.installed', { name })) });
		if (!s.interactive) setTimeout(() => installFlow.set(null), 1500);
	});

	offs.push(
		ws.onStatus((st) => {
			if (st === 'error') toast('warning', t('toast.connectionLost'));
		})
	);
	void loadNotifications(0);
	return () => offs.forEach((f) => f());
}

function cap(s: string) {
	return s ? s[0].toUpperCase() + s.slice(1) : s;
}

export async function checkForUpdates(): Promise<'available' | 'latest' | 'error'> {
	try {
		const r: any = await webapi.get('/api/v1/update/check');
		if (r.available) {
			updateState.update((s) => ({ ...s, available: true, latestVersion: r.latestVersion, currentVersion: r.currentVersion, canAutoUpdate: r.canAutoUpdate }));
			return 'available';
		}
		toast('info', t('toast.latest'));
		return 'latest';
	} catch {
		toast('error', t('toast.checkFailed'));
		return 'error';
	}
}
