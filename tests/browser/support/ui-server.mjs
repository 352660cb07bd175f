// The dashboard server under test, on a socket in the run's private directory.
import { spawn } from 'node:child_process';
import { createWriteStream } from 'node:fs';
import { mkdir, readFile } from 'node:fs/promises';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitForSocket } from './net.mjs';
import { trackChild, stopChild } from './processes.mjs';

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

export function serverBinary() {
    return process.env.VORN_UI_BINARY || join(repoRoot, 'build/server/vorn_browser_ui');
}

export async function startUiServer(dir, binary = serverBinary()) {
    const socketDir = join(dir, 'sockets');
    const home = join(dir, 'home');
    await mkdir(home, { recursive: true });
    const log = createWriteStream(join(dir, 'server.log'));
    const child = trackChild(spawn(binary, [], {
        env: { ...process.env, VORN_SOCKET_DIR: socketDir, HOME: home },
        stdio: ['ignore', 'pipe', 'pipe'],
    }));
    child.stdout.pipe(log);
    child.stderr.pipe(log);
    const socketPath = join(socketDir, 'vorn_browser', 'ui.sock');
    const exited = new Promise((resolve) => {
        child.once('exit', (code) => resolve(`exit ${code}`));
        child.once('error', (err) => resolve(err.message)); // e.g. the binary is missing
    });
    const ready = waitForSocket(socketPath, 10000).then(() => 'ready', (err) => err.message);
    const outcome = await Promise.race([ready, exited]);
    if (outcome !== 'ready') {
        await stopChild(child);
        // The run directory goes away with the stack, so the log travels in the message.
        const output = await readFile(join(dir, 'server.log'), 'utf8').catch(() => '');
        throw new Error(`${binary} did not come up (${outcome}): ${output.slice(-2000)}`);
    }
    return { socketPath, stop: () => stopChild(child) };
}
