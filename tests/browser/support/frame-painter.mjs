// Paints the stand-in backend's live-view frames: small PNG images showing a page id and a frame
// counter in a 5-by-7 pixel font, encoded here with node's zlib (no image library needed).
import { crc32, deflateSync } from 'node:zlib';

export const FRAME_WIDTH = 640;
export const FRAME_HEIGHT = 360;

// Each glyph is seven rows of five pixels, the leftmost pixel the highest bit.
const GLYPHS = {
    '0': [14, 17, 19, 21, 25, 17, 14], '1': [4, 12, 4, 4, 4, 4, 14], '2': [14, 17, 1, 2, 4, 8, 31],
    '3': [31, 2, 4, 2, 1, 17, 14], '4': [2, 6, 10, 18, 31, 2, 2], '5': [31, 16, 30, 1, 1, 17, 14],
    '6': [6, 8, 16, 30, 17, 17, 14], '7': [31, 1, 2, 4, 8, 8, 8], '8': [14, 17, 17, 14, 17, 17, 14],
    '9': [14, 17, 17, 15, 1, 2, 12],
    A: [14, 17, 17, 31, 17, 17, 17], B: [30, 17, 17, 30, 17, 17, 30], C: [14, 17, 16, 16, 16, 17, 14],
    D: [28, 18, 17, 17, 17, 18, 28], E: [31, 16, 16, 30, 16, 16, 31], F: [31, 16, 16, 30, 16, 16, 16],
    G: [14, 17, 16, 23, 17, 17, 15], H: [17, 17, 17, 31, 17, 17, 17], I: [14, 4, 4, 4, 4, 4, 14],
    J: [7, 2, 2, 2, 2, 18, 12], K: [17, 18, 20, 24, 20, 18, 17], L: [16, 16, 16, 16, 16, 16, 31],
    M: [17, 27, 21, 21, 17, 17, 17], N: [17, 17, 25, 21, 19, 17, 17], O: [14, 17, 17, 17, 17, 17, 14],
    P: [30, 17, 17, 30, 16, 16, 16], Q: [14, 17, 17, 17, 21, 18, 13], R: [30, 17, 17, 30, 20, 18, 17],
    S: [15, 16, 16, 14, 1, 1, 30], T: [31, 4, 4, 4, 4, 4, 4], U: [17, 17, 17, 17, 17, 17, 14],
    V: [17, 17, 17, 17, 17, 10, 4], W: [17, 17, 17, 21, 21, 21, 10], X: [17, 17, 10, 4, 10, 17, 17],
    Y: [17, 17, 10, 4, 4, 4, 4], Z: [31, 1, 2, 4, 8, 16, 31],
    '-': [0, 0, 0, 31, 0, 0, 0], _: [0, 0, 0, 0, 0, 0, 31], '.': [0, 0, 0, 0, 0, 12, 12],
    ':': [0, 12, 12, 0, 12, 12, 0], '#': [10, 10, 31, 10, 31, 10, 10], '/': [1, 1, 2, 4, 8, 16, 16],
    ' ': [0, 0, 0, 0, 0, 0, 0], '?': [14, 17, 1, 2, 4, 0, 4],
};

function glyph(character) {
    return GLYPHS[character.toUpperCase()] ?? GLYPHS['?'];
}

class Canvas {
    constructor(width, height, background) {
        this.width = width;
        this.height = height;
        this.pixels = Buffer.alloc(width * height * 3);
        this.fill(0, 0, width, height, background);
    }

    fill(left, top, width, height, [red, green, blue]) {
        for (let y = Math.max(0, top); y < Math.min(this.height, top + height); y += 1) {
            for (let x = Math.max(0, left); x < Math.min(this.width, left + width); x += 1) {
                const at = (y * this.width + x) * 3;
                this.pixels[at] = red;
                this.pixels[at + 1] = green;
                this.pixels[at + 2] = blue;
            }
        }
    }

    text(left, top, scale, text, colour) {
        [...text].forEach((character, index) => {
            glyph(character).forEach((row, y) => {
                for (let x = 0; x < 5; x += 1) {
                    if (row & (16 >> x)) {
                        this.fill(left + (index * 6 + x) * scale, top + y * scale, scale, scale, colour);
                    }
                }
            });
        });
    }
}

function chunk(type, data) {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const checksum = Buffer.alloc(4);
    checksum.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, checksum]);
}

function encodePng(canvas) {
    const header = Buffer.alloc(13);
    header.writeUInt32BE(canvas.width, 0);
    header.writeUInt32BE(canvas.height, 4);
    header.set([8, 2, 0, 0, 0], 8); // 8 bits per channel, RGB, no interlace
    const rowBytes = canvas.width * 3;
    const scanlines = Buffer.alloc((rowBytes + 1) * canvas.height);
    for (let y = 0; y < canvas.height; y += 1) {
        // Each row starts with its filter type, 0: none.
        canvas.pixels.copy(scanlines, y * (rowBytes + 1) + 1, y * rowBytes, (y + 1) * rowBytes);
    }
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk('IHDR', header),
        chunk('IDAT', deflateSync(scanlines, { level: 1 })),
        chunk('IEND', Buffer.alloc(0)),
    ]);
}

// A frame: the page id, "frame <counter>" and a bar that moves with the counter, on a ground
// whose shade changes every frame, so that a new frame is visibly new.
export function paintFrame(pageId, counter) {
    const shade = 40 + (counter % 8) * 6;
    const canvas = new Canvas(FRAME_WIDTH, FRAME_HEIGHT, [shade, shade + 10, shade + 30]);
    canvas.fill(0, 0, FRAME_WIDTH, 48, [13, 110, 253]);
    canvas.text(20, 10, 4, 'VORN LIVE VIEW', [255, 255, 255]);
    canvas.text(32, 100, 8, String(pageId).slice(0, 12), [255, 255, 255]);
    canvas.text(32, 220, 6, `FRAME ${counter}`, [255, 193, 7]);
    canvas.fill(32 + (counter * 24) % (FRAME_WIDTH - 96), 300, 32, 24, [25, 135, 84]);
    return encodePng(canvas);
}
