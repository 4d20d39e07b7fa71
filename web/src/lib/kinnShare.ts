// Sharing a document to a Kinn: the targets the cloud account offers and the body that shares.

export interface ShareChannel {
	channelId: string;
	channelName: string;
	kinnName: string;
}
export interface ShareMember {
	kinnId: string;
	botId: string;
	botName: string;
	kinnName: string;
	isOnline: boolean;
}
export interface ShareTargets {
	connected: boolean;
	channels: ShareChannel[];
	members: ShareMember[];
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function readTargets(answer: unknown): ShareTargets {
	const a = (answer ?? {}) as Record<string, unknown>;
	const list = (v: unknown) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []) as Record<string, unknown>[];
	return {
		connected: a.connected === true,
		channels: list(a.channels)
			.map((c) => ({ channelId: str(c.channelId), channelName: str(c.channelName), kinnName: str(c.kinnName) }))
			.filter((c) => c.channelId),
		members: list(a.members)
			.map((m) => ({ kinnId: str(m.kinnId), botId: str(m.botId), botName: str(m.botName), kinnName: str(m.kinnName), isOnline: m.isOnline === true }))
			.filter((m) => m.botId)
	};
}

export type ShareChoice = { channel: ShareChannel } | { member: ShareMember };

/** POST /orvoai/share: one channel or one member, the other left empty. */
export function shareBody(artifact: string, text: string, choice: ShareChoice) {
	return {
		artifact,
		text,
		channelId: 'channel' in choice ? choice.channel.channelId : '',
		toBotId: 'member' in choice ? choice.member.botId : ''
	};
}

export function choiceName(choice: ShareChoice): string {
	return 'channel' in choice ? choice.channel.channelName : choice.member.botName;
}
