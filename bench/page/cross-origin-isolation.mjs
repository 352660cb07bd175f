// Serves the dashboard document with the headers that make the page cross-origin isolated: the
// page may then measure its own memory (performance.measureUserAgentSpecificMemory), and its
// clock reads to 5 microseconds rather than to 100.
export async function isolate(page, url) {
    await page.route(url, async (route) => {
        const response = await route.fetch();
        await route.fulfill({
            response,
            headers: {
                ...response.headers(),
                'cross-origin-opener-policy': 'same-origin',
                'cross-origin-embedder-policy': 'require-corp',
            },
        });
    });
}
