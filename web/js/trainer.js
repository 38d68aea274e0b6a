// Trainer: the review scheduler, training sessions and the flashcard view
// (card, recordings, interface sounds, verb hints, custom-list controls).
// The recording name helpers come first and touch nothing at load time: the
// recordings generator loads this file in a bare script context to name files.

// ---- Recording names ------------------------------------------------------

// UTF-8 bytes of a string; a surrogate pair becomes one 4-byte sequence and a
// lone surrogate the replacement character, as the encoder of the page does.
function utf8Bytes(s) {
    const out = [];
    for (let i = 0; i < s.length; i++) {
        let c = s.charCodeAt(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.length) {
            const d = s.charCodeAt(i + 1);
            if (d >= 0xDC00 && d <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                i++;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) out.push(c);
        else if (c < 0x800) out.push(0xC0 | (c >> 6), 0x80 | (c & 63));
        else if (c < 0x10000) out.push(0xE0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
        else out.push(0xF0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    }
    return out;
}

const MD5_SHIFTS = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
const MD5_K = (function () {
    const k = [];
    for (let i = 0; i < 64; i++) k.push(Math.floor(Math.abs(Math.sin(i + 1)) * 0x100000000) >>> 0);
    return k;
})();

// The MD5 digest of the UTF-8 bytes of s, as 32 lower-case hex digits.
function md5(s) {
    const bytes = utf8Bytes(String(s));
    const bitLen = bytes.length * 8;
    bytes.push(0x80);
    while (bytes.length % 64 !== 56) bytes.push(0);
    for (let i = 0; i < 8; i++) bytes.push(Math.floor(bitLen / Math.pow(2, 8 * i)) & 0xFF);

    let a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
    const m = new Array(16);
    for (let off = 0; off < bytes.length; off += 64) {
        for (let j = 0; j < 16; j++) {
            const p = off + j * 4;
            m[j] = (bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16) | (bytes[p + 3] << 24)) >>> 0;
        }
        let a = a0, b = b0, c = c0, d = d0;
        for (let i = 0; i < 64; i++) {
            let f, g;
            if (i < 16) { f = (b & c) | (~b & d); g = i; }
            else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
            else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
            else { f = c ^ (b | ~d); g = (7 * i) % 16; }
            const sum = (a + f + MD5_K[i] + m[g]) >>> 0;
            const sh = MD5_SHIFTS[(i >> 4) * 4 + (i % 4)];
            a = d; d = c; c = b;
            b = (b + ((sum << sh) | (sum >>> (32 - sh)))) >>> 0;
        }
        a0 = (a0 + a) >>> 0; b0 = (b0 + b) >>> 0; c0 = (c0 + c) >>> 0; d0 = (d0 + d) >>> 0;
    }
    let hex = '';
    for (const w of [a0, b0, c0, d0]) {
        for (let i = 0; i < 4; i++) hex += ((w >>> (8 * i)) & 0xFF).toString(16).padStart(2, '0');
    }
    return hex;
}

const CLEAN_NAME_LETTERS = 'abcdefghijklmnopqrstuvwxyz0123456789àáâãçéêíóôõú';

// The recording's file name (no directory, no extension) for a phrase. Works
// on 16-bit code units with no normalisation, so an astral character gives
// two underscores and a combining accent one.
function generateCleanFileName(text) {
    const phrase = String(text);
    const lower = phrase.toLowerCase();
    let readable = '';
    for (let i = 0; i < lower.length; i++) {
        const ch = lower[i];
        readable += CLEAN_NAME_LETTERS.indexOf(ch) >= 0 ? ch : '_';
    }
    readable = readable.replace(/^_+|_+$/g, '').slice(0, 30);
    return readable + '_' + md5(phrase).slice(0, 10);
}
