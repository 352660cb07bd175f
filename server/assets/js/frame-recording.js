// A live view's recent frames, kept as they were received (compressed Blobs) with their times,
// for replay: at most MAX_FRAMES frames, MAX_BYTES bytes and MAX_AGE_MS back from the newest
// frame, the oldest dropped first. replay.js keeps one.

const MAX_FRAMES = 600;
const MAX_BYTES = 64 * 1024 * 1024;
const MAX_AGE_MS = 120000;

export class FrameRecording {
    constructor(limits = {}) {
        this.maxFrames = limits.maxFrames ?? MAX_FRAMES;
        this.maxBytes = limits.maxBytes ?? MAX_BYTES;
        this.maxAgeMs = limits.maxAgeMs ?? MAX_AGE_MS;
        this.frames = [];   // {blob, receivedAt, time}, oldest first; time: the shown time
        this.bytes = 0;
    }

    // receivedAt: when it arrived; time: the frame's own timestamp, or null.
    add(blob, receivedAt, time) {
        const frame = { blob: blob, receivedAt: receivedAt, time: time ?? receivedAt };
        this.frames.push(frame);
        this.bytes += blob.size;
        this.#dropOldest(receivedAt);
        return frame;
    }

    #dropOldest(newest) {
        let drop = 0;
        let bytes = this.bytes;
        const keepFrom = newest - this.maxAgeMs;
        const over = () => this.frames.length - drop > this.maxFrames || bytes > this.maxBytes ||
            this.frames[drop].receivedAt < keepFrom;
        while (drop < this.frames.length && over()) {
            bytes -= this.frames[drop].blob.size;
            drop += 1;
        }
        if (drop > 0) this.frames.splice(0, drop);
        this.bytes = bytes;
    }

    clear() {
        this.frames = [];
        this.bytes = 0;
    }
}
