// File upload for the chat composer: one multipart request per file, field "file".

import { paths } from './api';

export interface UploadResult {
	fileId?: string;
	filename?: string;
	mimeType?: string;
	size?: number;
	url?: string;
	[k: string]: unknown;
}

/** Turns a finished upload request into its result, or throws the error text the user sees. */
export function interpretUpload(status: number, text: string): UploadResult {
	if (status >= 200 && status < 300) {
		try {
			return JSON.parse(text);
		} catch {
			throw new Error('Invalid upload response');
		}
	}
	throw new Error(`Upload failed: ${status}`);
}

export interface UploadOptions {
	base: string;
	token: string | null;
	onProgress?: (percent: number) => void;
	signal?: AbortSignal;
}

export function uploadFile(file: File, opts: UploadOptions): Promise<UploadResult> {
	return new Promise((resolve, reject) => {
		const xhr = new XMLHttpRequest();
		xhr.open('POST', opts.base + paths.uploadFile());
		xhr.withCredentials = true;
		if (opts.token) xhr.setRequestHeader('Authorization', `Bearer ${opts.token}`);
		xhr.upload.onprogress = (e) => {
			if (e.lengthComputable && opts.onProgress) opts.onProgress(Math.round((e.loaded / e.total) * 100));
		};
		xhr.onload = () => {
			try {
				resolve(interpretUpload(xhr.status, xhr.responseText));
			} catch (err) {
				reject(err);
			}
		};
		xhr.onerror = () => reject(new Error('Upload failed'));
		xhr.onabort = () => reject(new Error('Upload cancelled'));
		opts.signal?.addEventListener('abort', () => xhr.abort());
		const form = new FormData();
		form.append('file', file);
		xhr.send(form);
	});
}

/** Uploads every file at the same time and waits for all of them. */
export function uploadFiles(
	files: File[],
	opts: Omit<UploadOptions, 'onProgress'> & { onProgress?: (index: number, percent: number) => void }
): Promise<UploadResult[]> {
	return Promise.all(
		files.map((f, i) => uploadFile(f, { ...opts, onProgress: (p) => opts.onProgress?.(i, p) }))
	);
}
