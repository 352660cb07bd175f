// The page's memory as Chromium reports it over the DevTools protocol.
export async function watchMemory(page) {
    const session = await page.context().newCDPSession(page);
    await session.send('Performance.enable');
    return {
        // JavaScript heap in use, in bytes.
        async heapUsed() {
            const { metrics } = await session.send('Performance.getMetrics');
            return metrics.find((metric) => metric.name === 'JSHeapUsedSize').value;
        },
        detach: () => session.detach(),
    };
}
