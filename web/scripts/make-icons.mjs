// Draws the app icons (a blue rounded square with a white ring) as PNG files in static/.
// Run once after changing the design: node scripts/make-icons.mjs
import { writeFileSync, mkdirSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const CRC = new Int32Array(256).map((_, n) => {
	let c = n;
	for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
	return c;
});
function crc32(buf) {
	let c = -1;
	for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
	return (c ^ -1) >>> 0;
}
function chunk(type, data) {
	const len = Buffer.alloc(4);
	len.writeUInt32BE(data.length);
	const td = Buffer.concat([Buffer.from(type), data]);
	const crc = Buffer.alloc(4);
	crc.writeUInt32BE(crc32(td));
	return Buffer.concat([len, td, crc]);
}

function icon(size, padded) {
	const raw = Buffer.alloc((size * 4 + 1) * size);
	const inset = padded ? size * 0.1 : 0;
	const r = (size - 2 * inset) * 0.28;
	const cx = size / 2;
	const ringR = size * (padded ? 0.19 : 0.234);
	const ringW = size * (padded ? 0.08 : 0.1);
	const S = 4; // samples per axis
	for (let y = 0; y < size; y++) {
		raw[y * (size * 4 + 1)] = 0;
		for (let x = 0; x < size; x++) {
			let bg = 0;
			let ring = 0;
			for (let sy = 0; sy < S; sy++)
				for (let sx = 0; sx < S; sx++) {
					const px = x + (sx + 0.5) / S;
					const py = y + (sy + 0.5) / S;
					const qx = Math.max(inset + r - px, 0, px - (size - inset - r));
					const qy = Math.max(inset + r - py, 0, py - (size - inset - r));
					const inside = px >= inset && px <= size - inset && py >= inset && py <= size - inset && qx * qx + qy * qy <= r * r;
					if (inside) {
						bg++;
						const d = Math.hypot(px - cx, py - cx);
						if (Math.abs(d - ringR) <= ringW / 2) ring++;
					}
				}
			const a = bg / (S * S);
			const w = bg ? ring / bg : 0;
			const o = y * (size * 4 + 1) + 1 + x * 4;
			raw[o] = Math.round(0x2f + (255 - 0x2f) * w);
			raw[o + 1] = Math.round(0x60 + (255 - 0x60) * w);
			raw[o + 2] = Math.round(0xc9 + (255 - 0xc9) * w);
			raw[o + 3] = Math.round(255 * a);
		}
	}
	const ihdr = Buffer.alloc(13);
	ihdr.writeUInt32BE(size, 0);
	ihdr.writeUInt32BE(size, 4);
	ihdr[8] = 8;
	ihdr[9] = 6;
	return Buffer.concat([
		Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
		chunk('IHDR', ihdr),
		chunk('IDAT', deflateSync(raw, { level: 9 })),
		chunk('IEND', Buffer.alloc(0))
	]);
}

const out = new URL('../static/', import.meta.url);
mkdirSync(new URL('icons/', out), { recursive: true });
writeFileSync(new URL('icons/icon-192.png', out), icon(192, false));
writeFileSync(new URL('icons/icon-512.png', out), icon(512, true));
writeFileSync(new URL('apple-touch-icon.png', out), icon(180, false));
