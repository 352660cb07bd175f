// The whole arrangement a browser test runs against: the dashboard server on its socket, the
// stand-in backend, nginx publishing both under /admin/, and one chromium.
import { after, before, beforeEach } from 'node:test';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStandInBackend } from './stand-in-backend.mjs';
import { BackendControl } from './backend-control.mjs';
import { startNginx } from './nginx.mjs';
import { startUiServer } from './ui-server.mjs';
import { launchChromium } from './chromium.mjs';

export const PREFIX = '/admin';

export async function startStack() {
    const dir = await mkdtemp(join(tmpdir(), 'vorn-browser-test-'));
    const stoppers = [];
    const stop = async () => {
        for (const stopOne of stoppers.reverse()) await stopOne().catch(() => {});
        stoppers.length = 0;
        if (!process.env.VORN_KEEP_TEST_DIR) await rm(dir, { recursive: true, force: true });
    };
    try {
        const server = await startUiServer(dir);
        stoppers.push(server.stop);
        const backend = await startStandInBackend();
        stoppers.push(() => backend.close());
        const proxy = await startNginx({ dir, socketPath: server.socketPath,
                                         backendPort: backend.port, prefix: PREFIX });
        stoppers.push(proxy.stop);
        const browser = await launchChromium();
        stoppers.push(() => browser.close());
        return {
            dir,
            browser,
            proxy,
            origin: proxy.origin,
            dashboardUrl: `${proxy.origin}${PREFIX}/`,
            control: new BackendControl(`http://127.0.0.1:${backend.port}`),
            stop,
        };
    } catch (err) {
        await stop();
        throw err;
    }
}

// Registers the per-file lifecycle: one stack for the file, a clean backend before each test.
export function useStack() {
    const stack = {};
    before(async () => Object.assign(stack, await startStack()));
    after(async () => stack.stop?.());
    beforeEach(async () => {
        await stack.control.reset();
        await stack.proxy.setHealthDown(false);
    });
    return stack;
}
