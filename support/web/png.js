'use strict';
// Reads the PNG files chromium's screenshots are (Page.captureScreenshot):
// 8-bit RGB or RGBA, not interlaced, which is all chromium writes.
//
//   decodePng(buffer) -> { width, height, data }   data: RGBA rows, alpha 255
const zlib = require('node:zlib');

// The filter's predictor of a byte from its left, upper and upper-left ones.
function paeth(a, b, c) {
    const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

function decodePng(png) {
    let width = 0, height = 0, bytes = 0;
    const compressed = [];
    for (let pos = 8; pos + 8 <= png.length;) {
        const length = png.readUInt32BE(pos), type = png.toString('latin1', pos + 4, pos + 8);
        const chunk = png.subarray(pos + 8, pos + 8 + length);
        if (type === 'IHDR') {
            width = chunk.readUInt32BE(0);
            height = chunk.readUInt32BE(4);
            const [depth, colour, , , interlace] = chunk.subarray(8, 13);
            if (depth !== 8 || (colour !== 2 && colour !== 6) || interlace !== 0) {
                throw new Error(`PNG of depth ${depth}, colour type ${colour}, interlace ${interlace}: not read`);
            }
            bytes = colour === 6 ? 4 : 3;
        } else if (type === 'IDAT') {
            compressed.push(chunk);
        } else if (type === 'IEND') {
            break;
        }
        pos += 12 + length;
    }
    const raw = zlib.inflateSync(Buffer.concat(compressed));
    const stride = width * bytes;
    const data = Buffer.alloc(width * height * 4, 255);
    let above = Buffer.alloc(stride);
    for (let y = 0; y < height; y++) {
        const filter = raw[y * (stride + 1)];
        const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
        for (let i = 0; i < stride; i++) {
            const a = i >= bytes ? line[i - bytes] : 0, b = above[i], c = i >= bytes ? above[i - bytes] : 0;
            const predicted = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
            line[i] = (line[i] + predicted) & 255;
        }
        for (let x = 0; x < width; x++) line.copy(data, (y * width + x) * 4, x * bytes, x * bytes + 3);
        above = line;
    }
    return { width, height, data };
}

module.exports = { decodePng };
