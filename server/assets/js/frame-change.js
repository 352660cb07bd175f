// Whether a page's picture moved between two frames. Each frame is brought down to a 32-by-18
// grid of grey levels (576 bytes), and two frames differ when any cell's level moved by more
// than CELL_STEP out of 255: one changed control on a page of 1280 by 720 covers a cell or more,
// while the ripple of lossy encoding stays within a few levels. Bringing a tile's 256-pixel
// bitmap down to the grid and reading it back costs a fraction of a millisecond (see
// bench/page/page_bench.mjs, "frame comparison").
export const GRID_WIDTH = 32;
export const GRID_HEIGHT = 18;
const CELL_STEP = 12;

let grid = null; // the one small canvas every frame is brought down on

// The frame's grid of grey levels, from anything drawImage takes (an ImageBitmap, say).
export function frameSignature(source) {
    grid ??= new OffscreenCanvas(GRID_WIDTH, GRID_HEIGHT);
    const context = grid.getContext('2d', { willReadFrequently: true });
    context.drawImage(source, 0, 0, GRID_WIDTH, GRID_HEIGHT);
    const rgba = context.getImageData(0, 0, GRID_WIDTH, GRID_HEIGHT).data;
    const levels = new Uint8Array(GRID_WIDTH * GRID_HEIGHT);
    for (let cell = 0; cell < levels.length; cell += 1) {
        const at = cell * 4;
        // Rec. 601 luma in integers: what the eye reads as brightness.
        levels[cell] = (rgba[at] * 299 + rgba[at + 1] * 587 + rgba[at + 2] * 114) / 1000;
    }
    return levels;
}

// True when the two grids differ anywhere by more than the ripple; a missing one always differs.
export function signaturesDiffer(before, after) {
    if (!before || !after || before.length !== after.length) return true;
    for (let cell = 0; cell < after.length; cell += 1) {
        if (Math.abs(after[cell] - before[cell]) > CELL_STEP) return true;
    }
    return false;
}
