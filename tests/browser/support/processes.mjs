// Child processes started by the harness: each is stopped by the test that started it, and any
// still running when this process ends (a crashed test, an interrupted run) is killed then.
const running = new Set();

// SIGTERM rather than SIGKILL: a killed nginx master would leave its worker holding the port.
process.on('exit', () => {
    for (const child of running) child.kill('SIGTERM');
});
for (const signal of ['SIGINT', 'SIGTERM']) {
    process.once(signal, () => process.exit(130));
}

export function trackChild(child) {
    running.add(child);
    child.once('exit', () => running.delete(child));
    return child;
}

// SIGTERM first so the server can remove its socket and nginx its pid file; SIGKILL if it hangs.
export function stopChild(child, graceMs = 3000) {
    if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
    return new Promise((resolve) => {
        const force = setTimeout(() => child.kill('SIGKILL'), graceMs);
        child.once('exit', () => {
            clearTimeout(force);
            resolve();
        });
        child.kill('SIGTERM');
    });
}
