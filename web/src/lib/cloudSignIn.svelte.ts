// Signing in to the Orvo cloud in the system browser: the program opens the
// sign-in page and this polls until the sign-in ends, with an end of its
// own (three minutes) and the program's reason when it could not start
// (the cloud cannot be reached, the integration is off).

import { webapi } from './services';
import { paths } from './api';
import { failureReason } from './unavailable';
import type { OAuthStartAnswer, OAuthStatusAnswer } from './wire';

export const SIGN_IN_LIMIT_MS = 180_000;
const POLL_MS = 2000;

export class CloudSignIn {
	state = $state<'idle' | 'starting' | 'waiting' | 'done' | 'failed'>('idle');
	text = $state('');
	authorizeUrl = $state('');
	private poll: ReturnType<typeof setInterval> | undefined;

	stop() {
		clearInterval(this.poll);
		this.poll = undefined;
	}

	async start() {
		this.stop();
		this.state = 'starting';
		this.text = '';
		let r: OAuthStartAnswer;
		try {
			r = await webapi.get<OAuthStartAnswer>(paths.orvoaiOauthStart(), { ravik: 'true' });
		} catch (e) {
			this.state = 'failed';
			this.text = failureReason(e, 'Failed to start the sign-in');
			return;
		}
		this.authorizeUrl = r.authorizeUrl ?? '';
		if (!r.opened && this.authorizeUrl && /^https?:/i.test(this.authorizeUrl)) window.open(this.authorizeUrl, '_blank', 'noopener');
		this.state = 'waiting';
		const started = Date.now();
		this.poll = setInterval(async () => {
			if (Date.now() - started > SIGN_IN_LIMIT_MS) return this.end('Connection timed out. Please try again.');
			try {
				const s = await webapi.get<OAuthStatusAnswer>(paths.orvoaiOauthStatus(), { state: r.state });
				if (s.status === 'complete') {
					this.stop();
					this.state = 'done';
					this.text = `Connected as ${s.email ?? ''}`;
				} else if (s.status === 'error') this.end(s.error || 'OAuth failed. Please try again.');
				else if (s.status === 'expired') this.end('OAuth session expired. Please try again.');
			} catch (e) {
				// The program itself stopped answering: the sign-in cannot end well.
				this.end(failureReason(e, 'Lost the connection to Orvo. Please try again.'));
			}
		}, POLL_MS);
	}

	private end(text: string) {
		this.stop();
		this.state = 'failed';
		this.text = text;
	}
}
