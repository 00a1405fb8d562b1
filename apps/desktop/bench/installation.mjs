// Device registration in Chromium against the local backend, beside its floor: the devices row's
// insert alone through the same client in the same page. Settings as for the browser tests.
import { newUser, signUp, startHarness, stopHarness, scenario } from "../e2e/harness.mjs";

const runs = Number(process.env.BENCH_RUNS ?? "7");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

await startHarness();
let line = null;
try {
  await scenario("bench", async (step, open) => {
    const page = await open();
    await step("sign-up", async () => {
      await signUp(page, newUser("bench"));
    });
    const userId = await page.evaluate(
      async () => (await window.__quorvinTest.supabase.auth.getUser()).data.user.id,
    );
    const project = [];
    const floor = [];
    // Interleaved, so a slow moment of the machine falls on both.
    for (let i = 0; i < runs; i++) {
      project.push(
        await page.evaluate(
          async ([uid, n]) => {
            const started = performance.now();
            await window.__quorvinTest.registerCurrentDevice(uid, `bench ${n}`);
            return performance.now() - started;
          },
          [userId, i],
        ),
      );
      floor.push(
        await page.evaluate(
          async ([uid, n]) => {
            const started = performance.now();
            const { error } = await window.__quorvinTest.supabase
              .from("devices")
              .insert({
                user_id: uid,
                name: `floor ${n}`,
                platform: "linux",
                public_key: `\\x${"00".repeat(32)}`,
              })
              .select("id, name, platform, public_key, last_seen_at")
              .single();
            if (error) throw new Error(error.message);
            return performance.now() - started;
          },
          [userId, i],
        ),
      );
    }
    const p = median(project);
    const f = median(floor);
    line = `web: device registration, median of ${runs}: ${fmt(p)}; floor: the devices insert alone ${fmt(f)}; ratio ${(p / f).toFixed(2)}`;
  });
} finally {
  await stopHarness();
}
if (!line) throw new Error("the registration benchmark did not run");
console.log(line);
