// Chromium's memory as it reports it over the DevTools protocol and as the kernel counts it.
import { readFile } from 'node:fs/promises';

// The page's JavaScript heap in use, in bytes. Large strings and Blobs live outside it.
export async function watchHeap(page) {
    const session = await page.context().newCDPSession(page);
    await session.send('Performance.enable');
    return {
        async used() {
            const { metrics } = await session.send('Performance.getMetrics');
            return metrics.find((metric) => metric.name === 'JSHeapUsedSize').value;
        },
        detach: () => session.detach(),
    };
}

// Resident bytes of each kind of Chromium process (browser, renderer, GPU, utility), summed.
export async function residentBytes(browserSession) {
    const { processInfo } = await browserSession.send('SystemInfo.getProcessInfo');
    const byType = {};
    for (const { type, id } of processInfo) {
        const status = await readFile(`/proc/${id}/status`, 'utf8').catch(() => '');
        const kib = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
        byType[type] = (byType[type] ?? 0) + kib * 1024;
    }
    return byType;
}

export const totalBytes = (byType) => Object.values(byType).reduce((sum, bytes) => sum + bytes, 0);
