// Named steps for the desktop suites, which drive one program through the DevTools protocol:
// after a failed step the rest are reported as not run, each failure with where the page stood.

/** where(): a short text of the page's state, added to a failure (it may fail itself). */
export function createSteps(where) {
  const results = [];
  let broken = null;
  async function step(name, fn) {
    if (broken) {
      results.push({ name, ok: false, error: `not run after "${broken}" failed` });
      return false;
    }
    try {
      await fn();
      results.push({ name, ok: true });
      return true;
    } catch (err) {
      broken = name;
      const at = await Promise.resolve()
        .then(where)
        .catch(() => "no page");
      results.push({
        name,
        ok: false,
        error: `${err instanceof Error ? err.message : String(err)} (at ${at})`,
      });
      return false;
    }
  }
  /** Prints the results; the exit code of the run. */
  function report() {
    let failed = 0;
    for (const r of results) {
      if (r.ok) console.log(`  ok    ${r.name}`);
      else {
        failed += 1;
        console.log(`  FAIL  ${r.name}: ${r.error}`);
      }
    }
    console.log(`${results.length - failed} passed, ${failed} failed`);
    return failed === 0 && results.length > 0 ? 0 : 1;
  }
  return { step, report };
}
