// The bridge self-test page: exercises the desktop shell's bridge and reports each check on the
// page and on the console ("SELFTEST PASS name", "SELFTEST FAIL name: why", "SELFTEST DONE ...").
// With ?bench it measures instead and reports "BENCH name=value" lines (?bench=cache: the local
// message cache through the SQL plugin).
import { Channel, emit, invoke, isDesktopShell, listen } from "../lib/shell";

const logElement = document.getElementById("log");
const startSearch = location.search;

// While the benchmark measures, lines go to the console only and reach the page at the end: a
// line painted into the page held the window's thread for tens of milliseconds (its compositor
// draws in software here) just as the stream began, and the bare window it is compared with
// never paints while it measures.
let heldLines: string[] | undefined;

function report(line: string): void {
  console.log(line);
  if (heldLines) heldLines.push(line);
  else if (logElement) logElement.textContent += `${line}\n`;
}

function fail(message: string): never {
  throw new Error(message);
}

function expect(condition: boolean, message: string): void {
  if (!condition) fail(message);
}

// JSON text with object keys sorted: native JSON objects keep their keys sorted.
function canonical(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    v && typeof v === "object" && !Array.isArray(v)
      ? Object.fromEntries(Object.entries(v as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : 1)))
      : v,
  );
}

function decodedLength(b64: string): number {
  return atob(b64).length;
}

function within<T>(ms: number, promise: Promise<T>, what: string): Promise<T> {
  return Promise.race([
    promise,
    new Promise<T>((_, reject) => setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms)),
  ]);
}

async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  return fail("the call succeeded");
}

interface StreamMessage {
  n: number;
  pad: string;
}

function receiveStream(count: number, bytes: number): Promise<number> {
  return new Promise((resolve, reject) => {
    let expected = 0;
    const channel = new Channel<StreamMessage>((message) => {
      if (message.n !== expected) reject(new Error(`message ${message.n} arrived as number ${expected}`));
      if (message.pad.length !== bytes)
        reject(new Error(`message ${message.n} has ${message.pad.length} bytes`));
      expected += 1;
    });
    channel.onend = () => {
      if (expected === count) resolve(expected);
      else reject(new Error(`end marker after ${expected} of ${count} messages`));
    };
    invoke("selftest_stream", { channel, count, bytes }).catch(reject);
  });
}

const checks: Array<[string, () => Promise<void>]> = [
  [
    "bridge",
    async () => {
      expect(isDesktopShell(), "no bridge");
      expect(window.__QUORVIN__?.os === "linux", "unexpected os name");
    },
  ],
  [
    "random-bytes",
    async () => {
      const b64 = await invoke<string>("crypto_random_bytes", { len: 32 });
      expect(typeof b64 === "string" && decodedLength(b64) === 32, `got ${String(b64)}`);
    },
  ],
  [
    "box-keypair",
    async () => {
      const pair = await invoke<{ public_key: string; private_key: string }>("crypto_box_keypair");
      expect(decodedLength(pair.public_key) === 32, "public key size");
      expect(decodedLength(pair.private_key) === 32, "private key size");
    },
  ],
  [
    "not-found",
    async () => {
      const error = await rejection(invoke("quorvin_no_such_command", {}));
      expect(error === "Command quorvin_no_such_command not found", `got ${String(error)}`);
    },
  ],
  [
    "invalid-args",
    async () => {
      const error = await rejection(invoke("stop_system_audio_capture", {}));
      const expected =
        "invalid args `captureId` for command `stop_system_audio_capture`: " +
        "command stop_system_audio_capture missing required key captureId";
      expect(error === expected, `got ${String(error)}`);
    },
  ],
  [
    "raw-reply",
    async () => {
      const reply = await invoke("capture_screen_source_thumbnail_bytes", { sourceId: "abc" });
      expect(reply instanceof ArrayBuffer, `got ${Object.prototype.toString.call(reply)}`);
    },
  ],
  [
    "raw-body",
    async () => {
      const pair = await invoke<{ public_key: string }>("crypto_box_keypair", new Uint8Array([1, 2, 3]));
      expect(typeof pair.public_key === "string", "no key pair for a raw body");
      const error = await rejection(invoke("stop_screen_capture", new Uint8Array([1])));
      expect(String(error).includes("used a bytes payload"), `got ${String(error)}`);
    },
  ],
  [
    "echo",
    async () => {
      const value = { text: "Grüße 👋", list: [1, 2.5, null, true], nested: { a: "" } };
      const echoed = await invoke("selftest_echo", { value });
      expect(canonical(echoed) === canonical(value), `got ${JSON.stringify(echoed)}`);
    },
  ],
  ["channel-1000", async () => void (await within(20000, receiveStream(1000, 16), "channel"))],
  ["channel-large", async () => void (await within(20000, receiveStream(40, 20000), "channel"))],
  [
    "channel-after-route-change",
    async () => {
      // The front end's router changes the address without a new document; channels live on.
      history.pushState(null, "", "/selftest-route-change");
      await within(20000, receiveStream(50, 16), "channel");
      history.replaceState(null, "", "/selftest.html" + startSearch);
    },
  ],
  [
    "events",
    async () => {
      const received = new Promise<unknown>((resolve) => {
        void listen<unknown>("selftest-ping", (event) => resolve(event.payload));
      });
      await emit("selftest-ping", { a: 1 });
      const payload = await within(5000, received, "event");
      expect(JSON.stringify(payload) === '{"a":1}', `got ${JSON.stringify(payload)}`);
    },
  ],
  [
    "acl-denied",
    async () => {
      // The shell's own commands pass the permission table too; this one is not granted.
      const error = await rejection(invoke("plugin:window|set_title", { title: "not allowed" }));
      expect(
        String(error).includes("Command plugin:window|set_title not allowed by ACL"),
        `got ${String(error)}`,
      );
    },
  ],
  [
    "wrong-key",
    async () => {
      const shell = window.__QUORVIN__ ?? fail("no bridge");
      let answered = false;
      const cb = shell.transformCallback(() => (answered = true), true);
      const err = shell.transformCallback(() => (answered = true), true);
      shell.postMessage({
        key: "00000000000000000000",
        cmd: "crypto_random_bytes",
        cb,
        err,
        body: { len: 4 },
      });
      // A correctly keyed call made afterwards is answered first: the wrong one never is.
      await invoke("crypto_random_bytes", { len: 4 });
      await new Promise((resolve) => setTimeout(resolve, 1500));
      expect(!answered, "a call with a wrong invoke key was answered");
    },
  ],
];

async function selfTest(): Promise<void> {
  let passed = 0;
  let failed = 0;
  for (const [name, check] of checks) {
    try {
      await within(30000, check(), name);
      passed += 1;
      report(`SELFTEST PASS ${name}`);
    } catch (error) {
      failed += 1;
      report(`SELFTEST FAIL ${name}: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
  report(`SELFTEST DONE passed=${passed} failed=${failed}`);
  if (new URLSearchParams(startSearch).has("then-leave")) {
    // A stream still running when the page goes must see its sends fail.
    const channel = new Channel<StreamMessage>();
    await invoke("selftest_stream", { channel, count: 0, bytes: 8 });
    // Time for the test run to take its screenshot of the results first.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    location.assign("/conversations/selftest-route");
  }
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
}

async function bench(): Promise<void> {
  heldLines = [];
  const times: number[] = [];
  for (let i = 0; i < 1000; i += 1) {
    const start = performance.now();
    await invoke("selftest_echo", { value: i });
    times.push(performance.now() - start);
  }
  report(`BENCH roundtrip_median_ms=${median(times).toFixed(3)}`);
  const count = 2000;
  const start = performance.now();
  await receiveStream(count, 8 * 1024 - 64);
  const seconds = (performance.now() - start) / 1000;
  report(`BENCH channel_8k_msgs_per_s=${(count / seconds).toFixed(0)}`);
  if (logElement) logElement.textContent += heldLines.map((line) => `${line}\n`).join("");
  heldLines = undefined;
  report("BENCH DONE");
}

// With ?storage=VALUE: reports what the last run left in local storage, then leaves VALUE there.
// The test run quits right after, so this shows whether local storage survives a prompt quit.
function storageCheck(value: string): void {
  const key = "quorvin-selftest-storage";
  const previous = localStorage.getItem(key) ?? "";
  localStorage.setItem(key, value);
  report(`SELFTEST STORAGE previous=${previous} now=${value}`);
}

const startParams = new URLSearchParams(startSearch);
const storageValue = startParams.get("storage");
if (storageValue !== null) storageCheck(storageValue);
else if (startParams.get("bench") === "cache") {
  // The cache benchmark loads only when asked for, so the self-test page stays small.
  void import("./cacheBench")
    .then(({ cacheBench }) => cacheBench(report))
    .then(
      () => report("BENCH DONE"),
      (err: unknown) => report(`BENCH FAIL ${err instanceof Error ? err.message : String(err)}`),
    );
} else if (startParams.has("bench")) void bench();
else void selfTest();
