/**
 * Runs `run` once, in the first task after the page has drawn its next frame, so that work which
 * need not be seen (a request, a mark) does not hold back the frame that shows what just changed.
 * A hidden page draws no frames: then it runs after `latestMs`. Returns a cancel. Page thread only.
 */
export function afterNextPaint(run: () => void, latestMs = 100): () => void {
  let settled = false;
  let afterFrame: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    settled = true;
    cancelAnimationFrame(frame);
    clearTimeout(latest);
    clearTimeout(afterFrame);
  };
  const go = () => {
    if (settled) return;
    stop();
    run();
  };
  // A frame's callbacks run before it is drawn; a task queued from one runs after.
  const frame = requestAnimationFrame(() => {
    afterFrame = setTimeout(go, 0);
  });
  const latest = setTimeout(go, latestMs);
  return stop;
}
