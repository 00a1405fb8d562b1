// The vault inside the desktop program: opening it with the native hash and with the page's hash
// (in a worker), each beside the hash alone, and how long the page's thread stalls meanwhile,
// beside an idle page. Needs a page built with test hooks (see tools/bench/web.sh).
import { launchProgram } from "../e2e/program.mjs";

const command = JSON.parse(process.env.DESKTOP_COMMAND ?? "[]");
const port = Number(process.env.DESKTOP_DEBUG_PORT);
const runs = Number(process.env.BENCH_RUNS ?? "5");
if (!command.length || !port) throw new Error("DESKTOP_COMMAND and DESKTOP_DEBUG_PORT are needed");

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;
const ratio = (a, b) => (a / b).toFixed(2);

let program = null;
try {
  program = await launchProgram({ command, debugPort: port, stdio: ["ignore", "ignore", "inherit"] });
  const { page, hook } = program;
  await page.waitFor("!!window.__quorvinTest", "the page's test hooks", 60_000);
  const user = "bench-vault-user";
  await hook(`t.vaultOpenMs(${JSON.stringify(user)}, "native")`); // makes the file

  const open = { native: [], page: [] };
  const hash = { native: [], worker: [] };
  for (let i = 0; i < runs; i++) {
    open.native.push(await hook(`t.vaultOpenMs(${JSON.stringify(user)}, "native")`));
    hash.native.push(await hook(`t.pwhashMs("native")`));
    open.page.push(await hook(`t.vaultOpenMs(${JSON.stringify(user)}, "page")`));
    hash.worker.push(await hook(`t.pwhashMs("worker")`));
  }

  // The longest gap between turns of the page's event loop while work runs: how long its thread
  // stalls. (Animation frames would say the same, but an occluded or busy window throttles them.)
  const stall = (work) =>
    hook(`(async () => {
      let last = performance.now(), longest = 0, on = true;
      const turn = () => { const at = performance.now(); longest = Math.max(longest, at - last); last = at; if (on) setTimeout(turn, 0); };
      setTimeout(turn, 0);
      await new Promise((r) => setTimeout(r, 50));
      await (${work})();
      await new Promise((r) => setTimeout(r, 50));
      on = false;
      return longest;
    })()`);
  const duringOpen = await stall(`() => t.vaultOpenMs(${JSON.stringify(user)}, "page")`);
  const idle = await stall(`() => new Promise((r) => setTimeout(r, ${Math.round(median(open.page))}))`);
  const inline = await stall(`() => t.pwhashMs("inline")`);

  const n = median(open.native);
  const p = median(open.page);
  console.log(
    `desktop: vault open with the native hash, median of ${runs}: ${fmt(n)}; floor: the crypto_pwhash command alone ${fmt(median(hash.native))}; ratio ${ratio(n, median(hash.native))}`,
  );
  console.log(
    `desktop: vault open with the page's hash in a worker, median of ${runs}: ${fmt(p)}; floor: the page's libsodium hash alone ${fmt(median(hash.worker))}; ratio ${ratio(p, median(hash.worker))}`,
  );
  console.log(`desktop: vault open, page's hash beside the native one: ratio ${ratio(p, n)}`);
  console.log(
    `desktop: page thread's longest stall during a vault open with the page's hash: ${fmt(duringOpen)}; floor: an idle page over the same time ${fmt(idle)}; ratio ${ratio(duringOpen, idle)} (the hash on the page's own thread: ${fmt(inline)})`,
  );
} finally {
  await program?.stop();
}
