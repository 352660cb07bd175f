// Loopback helpers: choosing a free port and waiting for a listener to appear.
import net from 'node:net';
import { access } from 'node:fs/promises';

export function freePort() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer();
        probe.once('error', reject);
        probe.listen(0, '127.0.0.1', () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

function tryConnect(options) {
    return new Promise((resolve) => {
        const socket = net.connect(options);
        socket.once('connect', () => {
            socket.destroy();
            resolve(true);
        });
        socket.once('error', () => resolve(false));
    });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitUntil(probe, timeoutMs, what) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
        if (await probe()) return;
        await sleep(50);
    }
    throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
}

export function waitForPort(port, timeoutMs) {
    return waitUntil(() => tryConnect({ port, host: '127.0.0.1' }), timeoutMs, `port ${port}`);
}

export function waitForSocket(path, timeoutMs) {
    const probe = async () => {
        try {
            await access(path);
        } catch {
            return false;
        }
        return tryConnect({ path });
    };
    return waitUntil(probe, timeoutMs, `socket ${path}`);
}
