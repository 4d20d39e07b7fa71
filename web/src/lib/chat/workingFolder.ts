// The folder a chat works in: chosen by the user with the desktop's folder
// chooser, kept by the page per chat (the server keeps none) and sent with
// each message of the chat, whose run then reads that folder's context file.

import { getItem, removeItem, setItem } from '../storage';

const folderKey = (chatId: string) => `orvo:chat-folder:${chatId}`;

/** The chat's folder, null when none was chosen. */
export function readWorkingFolder(chatId: string): string | null {
	return getItem(folderKey(chatId)) || null;
}

/** Keeps the chat's folder; null forgets it. */
export function writeWorkingFolder(chatId: string, folder: string | null): void {
	if (folder) setItem(folderKey(chatId), folder);
	else removeItem(folderKey(chatId));
}

/** The folder's own name, as the composer shows it: the last part of the path ("/" for the root). */
export function folderName(folder: string): string {
	const parts = folder.split('/').filter(Boolean);
	return parts.length ? parts[parts.length - 1] : '/';
}
