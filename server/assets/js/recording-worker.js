// Turns a live view's recorded frames into the archive "Save recording" downloads, off the page's
// thread: each frame is decoded, encoded with WebCodecs (VP9, else VP8) at its own size and its
// recorded time, and written into recording.webm by mediabunny; client-zip puts the video, the
// captions, the activity and the incident into one ZIP.
//
// Asked with {frames: [{blob, time}], entries, browserId, pageId, version}; answers with
// {type: "progress", done, total} after each frame, then {type: "done", zip, name} or
// {type: "failed", message}: no encoder for the codec, out of memory, or what else went wrong.
import { BufferTarget, EncodedPacket, EncodedVideoPacketSource, Output, WebMOutputFormat } from './mediabunny.min.mjs';
import { downloadZip } from './client-zip.js';
import { recordingContents } from './recording-files.js';

// Tried in this order; each names its codec for mediabunny and a WebCodecs codec string. VP9
// first: Chromium's VP8 encoder is quicker and leaner on an idle machine, but slowed threefold
// on a busy one where VP9 kept its time, and VP9's files are a quarter to a third smaller.
const CODECS = [
    { name: 'vp9', codecString: vp9CodecString },
    { name: 'vp8', codecString: () => 'vp8' },
];
// A key frame at least this often, so that a player seeks without decoding far.
const KEY_FRAME_EVERY_US = 2000000;
// Frames waiting in the encoder at most: their pixels take memory of their own.
const ENCODE_QUEUE_MAX = 2;

class NoEncoderError extends Error {}

// Profile 0, 8 bits, at the lowest level whose picture size holds the frame.
function vp9CodecString(width, height) {
    const pixels = width * height;
    const level = pixels <= 2228224 ? '41' : pixels <= 8912896 ? '51' : '62';
    return `vp09.00.${level}.08`;
}

function encoderConfig(codec, width, height) {
    return {
        codec: codec.codecString(width, height),
        width,
        height,
        // Screens of text want detail; what a frame leaves unchanged costs little of it.
        bitrate: Math.max(500000, width * height * 3),
        bitrateMode: 'variable',
        latencyMode: 'quality',
    };
}

async function supports(codec, width, height) {
    try {
        const answer = await VideoEncoder.isConfigSupported(encoderConfig(codec, width, height));
        return answer.supported === true;
    } catch {
        return false;
    }
}

async function chooseCodec(width, height) {
    if (typeof VideoEncoder !== 'function') {
        throw new NoEncoderError(
            'this browser offers the page no video encoder (WebCodecs needs HTTPS or localhost)');
    }
    for (const codec of CODECS) {
        if (await supports(codec, width, height)) return codec;
    }
    throw new NoEncoderError(`this browser has no VP9 or VP8 encoder for ${width}×${height} frames`);
}

// The WebM file: one video track whose packets come straight from the encoder, in order.
class WebmWriter {
    constructor(codecName) {
        this.output = new Output({ format: new WebMOutputFormat(), target: new BufferTarget() });
        this.source = new EncodedVideoPacketSource(codecName);
        this.output.addVideoTrack(this.source);
        this.pending = Promise.resolve();
    }

    start() {
        return this.output.start();
    }

    add(chunk, meta) {
        const packet = EncodedPacket.fromEncodedChunk(chunk);
        this.pending = this.pending.then(() => this.source.add(packet, meta));
    }

    async finish() {
        await this.pending;
        await this.output.finalize();
        return this.output.target.buffer;
    }
}

// A WebCodecs encoder configured afresh, with a key frame, whenever the frame size changes: the
// video keeps every frame's own size.
class FrameEncoder {
    constructor(codec, writer) {
        this.codec = codec;
        this.writer = writer;
        this.failure = null;
        this.size = null;
        this.lastKeyAt = -Infinity;
        this.encoder = new VideoEncoder({
            output: (chunk, meta) => writer.add(chunk, meta),
            error: (error) => {
                this.failure = error;
            },
        });
    }

    async resize(width, height) {
        if (this.size && this.size.width === width && this.size.height === height) return false;
        if (this.size) {
            await this.encoder.flush();
            if (!(await supports(this.codec, width, height))) {
                throw new NoEncoderError(`this browser cannot encode ${width}×${height} frames as ${this.codec.name}`);
            }
        }
        this.encoder.configure(encoderConfig(this.codec, width, height));
        this.size = { width, height };
        return true;
    }

    async encode(bitmap, timestamp, duration) {
        const resized = await this.resize(bitmap.width, bitmap.height);
        const keyFrame = resized || timestamp - this.lastKeyAt >= KEY_FRAME_EVERY_US;
        if (keyFrame) this.lastKeyAt = timestamp;
        const frame = new VideoFrame(bitmap, { timestamp, duration });
        try {
            this.encoder.encode(frame, { keyFrame });
        } finally {
            frame.close();
        }
        while (this.encoder.encodeQueueSize > ENCODE_QUEUE_MAX && !this.failure) {
            await new Promise((resolve) => this.encoder.addEventListener('dequeue', resolve, { once: true }));
        }
        if (this.failure) throw this.failure;
    }

    async finish() {
        await this.encoder.flush();
        if (this.failure) throw this.failure;
        this.encoder.close();
    }
}

async function encodeVideo(frames, timeline) {
    let encoder = null;
    let writer = null;
    for (let i = 0; i < frames.length; i += 1) {
        const bitmap = await createImageBitmap(frames[i].blob);
        try {
            if (!encoder) {
                const codec = await chooseCodec(bitmap.width, bitmap.height);
                writer = new WebmWriter(codec.name);
                await writer.start();
                encoder = new FrameEncoder(codec, writer);
            }
            await encoder.encode(bitmap, timeline.starts[i] * 1000, timeline.durations[i] * 1000);
        } finally {
            bitmap.close();
        }
        self.postMessage({ type: 'progress', done: i + 1, total: frames.length });
    }
    await encoder.finish();
    return writer.finish();
}

async function save(request) {
    const contents = recordingContents({
        browserId: request.browserId,
        pageId: request.pageId,
        version: request.version,
        times: request.frames.map((frame) => frame.time),
        entries: request.entries,
    });
    const video = await encodeVideo(request.frames, contents.timeline);
    const lastModified = new Date(Date.now());
    const zip = await downloadZip([
        { name: 'recording.webm', input: new Blob([video], { type: 'video/webm' }), lastModified },
        { name: 'commands.vtt', input: contents.captions, lastModified },
        { name: 'activity.json', input: contents.activity, lastModified },
        { name: 'incident.json', input: contents.incident, lastModified },
    ]).blob();
    return { zip: new Blob([zip], { type: 'application/zip' }), name: contents.name };
}

// What the live view says after "Could not save the recording: ".
function failureText(error) {
    const message = error && error.message ? error.message : String(error);
    if (error instanceof NoEncoderError) return message;
    const outOfMemory = (error && (error.name === 'RangeError' || error.name === 'QuotaExceededError')) ||
        /memory/i.test(message);
    return outOfMemory ? `out of memory (${message})` : message;
}

self.addEventListener('message', async (event) => {
    try {
        const saved = await save(event.data);
        self.postMessage({ type: 'done', ...saved });
    } catch (error) {
        self.postMessage({ type: 'failed', message: failureText(error) });
    }
});
