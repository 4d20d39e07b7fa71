// Package files as the user would keep them on their computer, signed with the
// key pairs the build made (<build>/keys): a gzip-compressed tar archive in the
// signed envelope ("QAPP", 1, signature, SHA-256, payload), and a stand-in for
// the cloud's package-signing key address, which the program asks before it
// trusts a plugin's executable.
//
//   const keys = await signingKeyServer(t);
//   writeFileSync(file, signedPackage([{ name: 'plugin.json', data: '{...}' }]));

import { createHash, createPrivateKey, createPublicKey, sign } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { buildDir } from './orvo-process.mjs';

const key = (name) => createPrivateKey(readFileSync(join(buildDir(), 'keys', `${name}.pem`)));

/** The platform key of this machine's build. */
export const PLATFORM = process.arch === 'arm64' ? 'linux-arm64' : 'linux-amd64';

function header(name, size, mode, type) {
	const h = Buffer.alloc(512);
	h.write(name, 0, 100, 'utf8');
	h.write(mode.toString(8).padStart(7, '0') + '\0', 100, 'ascii');
	h.write('0000000\0', 108, 'ascii');
	h.write('0000000\0', 116, 'ascii');
	h.write(size.toString(8).padStart(11, '0') + '\0', 124, 'ascii');
	h.write('00000000000\0', 136, 'ascii');
	h.write('        ', 148, 'ascii');
	h.write(type, 156, 'ascii');
	h.write('ustar\0' + '00', 257, 'binary');
	let sum = 0;
	for (const b of h) sum += b;
	h.write(sum.toString(8).padStart(6, '0') + '\0 ', 148, 'ascii');
	return h;
}

/** A gzip-compressed ustar archive of `entries` ({ name, data, mode }; a name ending in "/" is a folder). */
export function tarGz(entries) {
	const parts = [];
	for (const e of entries) {
		const folder = e.name.endsWith('/');
		const data = Buffer.from(folder ? '' : (e.data ?? ''));
		parts.push(header(e.name, data.length, e.mode ?? (folder ? 0o755 : 0o644), folder ? '5' : '0'));
		parts.push(data, Buffer.alloc((512 - (data.length % 512)) % 512));
	}
	parts.push(Buffer.alloc(1024));
	return gzipSync(Buffer.concat(parts));
}

/** `payload` in the envelope, signed with the build's envelope key (or another when `forged`). */
export function envelope(payload, { forged = false } = {}) {
	const digest = createHash('sha256').update(payload).digest();
	const signed = Buffer.concat([digest, payload]);
	let signature = sign(null, signed, key('qapp-envelope'));
	if (forged) signature = sign(null, signed, key('release-signing'));
	return Buffer.concat([Buffer.from('QAPP'), Buffer.from([1]), signature, signed]);
}

export const signedPackage = (entries, opts) => envelope(tarGz(entries), opts);

/** The plugin.json of a plugin whose one executable `exe` carries its digest and signature. */
export function pluginJson(fields, exe) {
	return JSON.stringify({
		id: fields.slug,
		version: '1.0.0',
		author: 'Me',
		...fields,
		platforms: {
			[PLATFORM]: {
				binaryName: fields.slug,
				sha256: createHash('sha256').update(exe).digest('hex'),
				signature: sign(null, Buffer.from(exe), key('package-signing')).toString('base64'),
				size: exe.length,
				downloadUrl: ''
			}
		}
	});
}

/** GET /api/v1/apps/signing-key on a loopback port, answering the build's package-signing key; its base URL. */
export async function signingKeyServer(t) {
	const spki = createPublicKey(key('package-signing')).export({ format: 'der', type: 'spki' });
	const publicKey = spki.subarray(spki.length - 32).toString('base64');
	const server = createServer((req, res) => {
		if (req.url === '/api/v1/apps/signing-key') {
			res.writeHead(200, { 'content-type': 'application/json' });
			res.end(JSON.stringify({ publicKey }));
		} else {
			res.writeHead(404, { 'content-type': 'application/json' }).end('{"error":"unscripted"}');
		}
	});
	await new Promise((r) => server.listen(0, '127.0.0.1', r));
	t.after(() => new Promise((r) => server.close(r)));
	return `http://127.0.0.1:${server.address().port}`;
}
