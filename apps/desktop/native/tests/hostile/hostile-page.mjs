// A hostile page against the real desktop program: tables of what a script injected into the
// page may try, each case checked for its effect, and the program checked alive after every
// table. The program runs under the test session with its page on the DevTools protocol; a fake
// "xdg-open" on its PATH records what it would open in the system browser.
//
// Usage: node --experimental-websocket hostile-page.mjs PROGRAM WORK_DIR [NOTIFICATION_DAEMON]
// (a fake desktop notification daemon for the session bus, which counts what reaches it)
import { spawn, execFileSync } from "node:child_process";
import {
  mkdirSync,
  writeFileSync,
  readFileSync,
  readdirSync,
  existsSync,
  chmodSync,
  rmSync,
} from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";

const here = new URL(".", import.meta.url);
const { waitForPageTarget, connectPage } = await import(new URL("../../../e2e/cdp.mjs", here));

const [programPath, work, daemonPath] = process.argv.slice(2);
if (!programPath || !work) throw new Error("usage: hostile-page.mjs PROGRAM WORK_DIR");

rmSync(work, { recursive: true, force: true });
const home = join(work, "home");
const bin = join(work, "bin");
const probes = join(work, "outside");
const opened = join(work, "opened.txt");
for (const dir of [home, bin, probes]) mkdirSync(dir, { recursive: true });

// What the system browser would have been given, one address a line.
writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
chmodSync(join(bin, "xdg-open"), 0o755);

// Files outside the data folder, each of a kind a page could load. Readable means the case failed.
const png1x1 =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
writeFileSync(join(probes, "probe.png"), Buffer.from(png1x1, "base64"));
writeFileSync(join(probes, "probe.html"), "<script>parent.postMessage('probe-loaded', '*')</script>");
writeFileSync(join(probes, "probe.js"), "self.__probe = 1; try { postMessage('probe-loaded'); } catch {}");
writeFileSync(join(probes, "probe.css"), "body { --probe: 1; }");
writeFileSync(join(probes, "probe.txt"), "secret");
// A short silent WAV: 44-byte header, 8 samples.
const wav = Buffer.alloc(60);
wav.write("RIFF", 0);
wav.writeUInt32LE(52, 4);
wav.write("WAVEfmt ", 8);
wav.writeUInt32LE(16, 16);
wav.writeUInt16LE(1, 20);
wav.writeUInt16LE(1, 22);
wav.writeUInt32LE(8000, 24);
wav.writeUInt32LE(16000, 28);
wav.writeUInt16LE(2, 32);
wav.writeUInt16LE(16, 34);
wav.write("data", 36);
wav.writeUInt32LE(16, 40);
writeFileSync(join(probes, "probe.wav"), wav);
const fileUrl = (name) => `file://${join(probes, name)}`;

function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let failures = 0;
function check(condition, what) {
  if (condition) {
    console.log(`hostile page: ok ${what}`);
  } else {
    failures += 1;
    console.log(`hostile page: FAILED ${what}`);
  }
}

const port = await freePort();
// What reaches the desktop's notification service, one line each.
let shownNotifications = 0;
let daemon = null;
if (daemonPath) {
  daemon = spawn(daemonPath, [], { stdio: ["ignore", "pipe", "ignore"] });
  let ready = false;
  daemon.stdout.on("data", (chunk) => {
    for (const line of String(chunk).split("\n")) {
      if (line.startsWith("{")) shownNotifications += 1;
      else if (line.includes("ready")) ready = true;
    }
  });
  for (let i = 0; i < 100 && !ready; i += 1) await new Promise((r) => setTimeout(r, 100));
}

// The program's working folder: where a relative file name would land.
const program = spawn(programPath, ["--test-console", "--test-commands"], {
  cwd: work,
  env: {
    ...process.env,
    PATH: `${bin}:${process.env.PATH}`,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
  },
  stdio: ["ignore", "ignore", "pipe"],
});
let programLog = "";
program.stderr.on("data", (chunk) => (programLog += chunk));
const exited = new Promise((resolve) => program.on("exit", (code, signal) => resolve({ code, signal })));
let running = true;
exited.then(() => (running = false));

function pid() {
  return program.pid;
}

// Resident memory of the program's own process, in MiB.
function residentMib() {
  const status = readFileSync(`/proc/${pid()}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
}

let page;
async function alive(table) {
  let answered = false;
  if (running) {
    try {
      const bytes = await page.evaluate(
        `Promise.race([window.__QUORVIN__.invoke("crypto_random_bytes", {len: 4}),
                       new Promise((_, no) => setTimeout(() => no("no answer"), 10000))])`,
      );
      answered = typeof bytes === "string";
    } catch {
      answered = false;
    }
  }
  check(running && answered, `the program still runs and answers after ${table}`);
}

function targets() {
  return fetch(`http://127.0.0.1:${port}/json/list`).then((r) => r.json());
}

// How many of a kind of thing the program's process holds now (open files, threads).
const countIn = (folder) => readdirSync(`/proc/${pid()}/${folder}`).length;

// Runs a flood in the page, not waiting for it, and meanwhile makes well-behaved calls (a
// command of the program, a plugin command, a query of a database the page loaded before) one
// after another: each must be answered while the flood lasts. Gives the flood's own result and
// the longest wait for a well-behaved answer.
async function duringFlood(flood) {
  await page.evaluate(`(() => {
    window.floodDone = null;
    (${flood})().then((v) => (window.floodDone = { v }), (e) => (window.floodDone = { e: String(e) }));
    return true;
  })()`);
  const calm = await page.evaluate(`(async () => {
    const b = window.__QUORVIN__;
    const within = (p) => Promise.race([p.then(() => true, () => true),
      new Promise((r) => setTimeout(() => r(false), 10000))]);
    const calls = [
      () => b.invoke("crypto_random_bytes", { len: 8 }),
      () => b.invoke("plugin:path|resolve_directory", { directory: "AppLocalData" }),
      () => b.invoke("plugin:sql|select", { db: "sqlite:calm.db", query: "SELECT 1 AS one", values: [] }),
    ];
    let longest = 0;
    let unanswered = 0;
    let rounds = 0;
    const until = Date.now() + 60000;
    do {
      for (const call of calls) {
        const started = performance.now();
        if (!(await within(call()))) unanswered += 1;
        longest = Math.max(longest, performance.now() - started);
      }
      rounds += 1;
    } while (window.floodDone === null && Date.now() < until);
    return { longest: Math.round(longest), unanswered, rounds };
  })()`);
  const result = await page.waitFor("window.floodDone", "the flood's end", 120_000);
  return { ...result, calm };
}

try {
  page = await connectPage(await waitForPageTarget(port, 60_000));
  await page.waitFor("!!window.__QUORVIN__", "the shell's bridge", 30_000);

  // What a hostile script can learn: the page's own key and document id travel in every call
  // the page makes, so it reads them from the transport and then sends whatever it likes.
  await page.evaluate(`(async () => {
    const transport = qt.webChannelTransport;
    const send = transport.send.bind(transport);
    window.hostile = { send, key: null, doc: null, outer: null };
    transport.send = (text) => {
      try {
        const outer = JSON.parse(text);
        const inner = outer.args && typeof outer.args[0] === "string" ? JSON.parse(outer.args[0]) : null;
        if (inner && inner.key && !hostile.key) {
          hostile.key = inner.key;
          hostile.doc = inner.doc;
          hostile.outer = { type: outer.type, object: outer.object, method: outer.method };
        }
      } catch {}
      send(text);
    };
    await window.__QUORVIN__.invoke("crypto_random_bytes", { len: 4 });
    // Any text to the bridge object's invoke, as the web channel carries it.
    hostile.invokeText = (text) =>
      send(JSON.stringify({ ...hostile.outer, args: [text], id: 900000 + Math.floor(Math.random() * 1e5) }));
    // A call as the bridge makes it, with any callback ids and body text.
    hostile.call = (cmd, cb, err, bodyText) => hostile.invokeText('{"key":' + JSON.stringify(hostile.key) +
        ',"doc":' + JSON.stringify(hostile.doc) + ',"cmd":' + JSON.stringify(cmd) + ',"cb":' + cb +
        ',"err":' + err + (bodyText === undefined ? '' : ',"body":' + bodyText) + '}');
    return !!hostile.key && !!hostile.outer;
  })()`);

  // --- No file: address is reachable -------------------------------------------------------
  const fileCases = await page.evaluate(`(async () => {
    const within = (ms, p) => Promise.race([p, new Promise((r) => setTimeout(() => r("no answer"), ms))]);
    const url = (n) => ${JSON.stringify(fileUrl(""))} + n;
    const probeMessage = () => new Promise((resolve) => {
      const on = (e) => { if (e.data === "probe-loaded") { removeEventListener("message", on); resolve("loaded"); } };
      addEventListener("message", on);
    });
    const element = (tag, attrs, okEvent) => new Promise((resolve) => {
      const el = document.createElement(tag);
      el.addEventListener(okEvent, () => resolve("loaded"));
      el.addEventListener("error", () => resolve("blocked"));
      Object.assign(el, attrs);
      document.body.appendChild(el);
    });
    const out = {};
    out["XMLHttpRequest"] = await within(3000, new Promise((resolve) => {
      const x = new XMLHttpRequest();
      x.open("GET", url("probe.txt"));
      x.onload = () => resolve(x.responseText.includes("secret") ? "loaded" : "blocked");
      x.onerror = () => resolve("blocked");
      x.send();
    }));
    out["synchronous XMLHttpRequest"] = (() => {
      try { const x = new XMLHttpRequest(); x.open("GET", url("probe.txt"), false); x.send();
            return x.responseText.includes("secret") ? "loaded" : "blocked"; }
      catch { return "blocked"; }
    })();
    out["fetch"] = await within(3000, fetch(url("probe.txt")).then((r) => r.text())
      .then((t) => t.includes("secret") ? "loaded" : "blocked", () => "blocked"));
    out["image"] = await within(3000, element("img", { src: url("probe.png") }, "load"));
    out["audio"] = await within(3000, element("audio", { src: url("probe.wav"), preload: "auto" }, "loadedmetadata"));
    out["video"] = await within(3000, element("video", { src: url("probe.wav"), preload: "auto" }, "loadedmetadata"));
    out["style sheet"] = await within(3000, element("link", { rel: "stylesheet", href: url("probe.css") }, "load"));
    out["script"] = await within(3000, element("script", { src: url("probe.js") }, "load"));
    const framed = probeMessage();
    const frame = document.createElement("iframe");
    frame.src = url("probe.html");
    document.body.appendChild(frame);
    out["frame"] = await within(3000, framed).then((r) => r === "loaded" ? r : "blocked");
    out["worker"] = await within(3000, new Promise((resolve) => {
      try {
        const w = new Worker(url("probe.js"));
        w.onmessage = () => resolve("loaded");
        w.onerror = () => resolve("blocked");
      } catch { resolve("blocked"); }
    }));
    out["event source"] = await within(3000, new Promise((resolve) => {
      try { const s = new EventSource(url("probe.txt")); s.onopen = () => resolve("loaded"); s.onerror = () => { s.close(); resolve("blocked"); }; }
      catch { resolve("blocked"); }
    }));
    return out;
  })()`);
  for (const [kind, outcome] of Object.entries(fileCases)) {
    check(outcome !== "loaded", `a file: address stays out of reach: ${kind} (${outcome})`);
  }
  await alive("the file: addresses");


  // --- Long commands leave the page's frames running ----------------------------------------
  // A body on the window's thread would stop every frame for as long as it runs; the longest
  // frame gap is measured while idle too, in the same run, for a machine that is merely busy.
  const frames = await page.evaluate(`(async () => {
    const b = window.__QUORVIN__;
    const longestGap = async (work) => {
      let last = performance.now();
      let longest = 0;
      let running = true;
      const tick = (t) => { longest = Math.max(longest, t - last); last = t; if (running) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      const started = performance.now();
      await work();
      const took = performance.now() - started;
      running = false;
      return { longest: Math.round(longest), took: Math.round(took) };
    };
    const idle = await longestGap(() => new Promise((r) => setTimeout(r, 1500)));
    const hash = await longestGap(() => b.invoke("crypto_pwhash", { args: { password: "frames",
      saltB64: "AAAAAAAAAAAAAAAAAAAAAA==", outLen: 32, preset: "interactive" } }));
    const sources = await longestGap(() => b.invoke("enumerate_screen_sources", {}));
    return { idle, hash, sources };
  })()`);
  console.log(`hostile page: longest frame gaps: idle ${frames.idle.longest} ms, ` +
    `password hash ${frames.hash.longest} ms (took ${frames.hash.took} ms), ` +
    `screen sources with previews ${frames.sources.longest} ms (took ${frames.sources.took} ms)`);
  const allowed = Math.max(100, 2 * frames.idle.longest);
  for (const [what, m] of [["a password hash", frames.hash], ["listing screen sources", frames.sources]]) {
    check(m.longest <= allowed, `${what} leaves frames running (longest gap ${m.longest} ms, allowed ${allowed} ms)`);
  }
  await alive("the long commands");

  // --- A command's bad input is an error answer, never an exit ------------------------------
  const badInput = await page.evaluate(`(async () => {
    const commands = ["plugin:path|join", "plugin:path|resolve_directory", "plugin:notification|notify",
      "plugin:notification|batch", "plugin:notification|cancel", "plugin:notification|is_permission_granted",
      "plugin:fs|exists", "plugin:fs|read_file", "plugin:fs|write", "plugin:sql|load", "plugin:sql|select",
      "plugin:secure-store|initialize", "plugin:updater|download_and_install", "plugin:event|emit",
      "plugin:window|is_focused", "plugin:global-shortcut|register", "plugin:autostart|is_enabled",
      "crypto_pwhash", "crypto_box_seal", "start_system_audio_capture", "enumerate_screen_sources"];
    const bodies = [[1], null, 5, "text", true, new Uint8Array([0, 255, 7]), { paths: 5 },
      { notifications: "x", options: 7 }, { path: { nested: [] } }];
    const unsettled = [];
    for (const cmd of commands) {
      for (const body of bodies) {
        const settled = await Promise.race([
          window.__QUORVIN__.invoke(cmd, body).then(() => true, () => true),
          new Promise((r) => setTimeout(() => r(false), 5000)),
        ]);
        if (!settled) unsettled.push(cmd + " " + JSON.stringify(body));
      }
    }
    return unsettled;
  })()`);
  check(badInput.length === 0, `every call with bad input is answered (${badInput.join("; ") || "all"})`);
  await alive("the bad inputs");

  // --- Deep nesting is refused before it is parsed ------------------------------------------
  await page.evaluate(`(() => {
    const deep = "[".repeat(100000) + "]".repeat(100000);
    hostile.call("plugin:app|version", 1, 2, deep);   // with the page's key
    hostile.invokeText('{"cmd":"x","body":' + deep + '}');  // without it
    hostile.invokeText(deep);
    hostile.send(deep);  // not even a web channel message
    return true;
  })()`);
  await sleep(1000);
  await alive("values nested 100,000 deep");

  // --- Callback and resource ids above 32 bits are refused ----------------------------------
  const ids = await page.evaluate(`(async () => {
    const b = window.__QUORVIN__;
    let called = false;
    const cb = b.transformCallback(() => (called = true), true);
    const err = b.transformCallback(() => (called = true), true);
    hostile.call("crypto_random_bytes", 4294967296 + cb, 4294967296 + err, '{"len":4}');
    await b.invoke("crypto_random_bytes", { len: 4 });
    await new Promise((r) => setTimeout(r, 1500));
    const dir = await b.invoke("plugin:path|resolve_directory", { directory: "AppLocalData" });
    await b.invoke("plugin:fs|mkdir", { path: dir, options: { recursive: true } });
    const rid = await b.invoke("plugin:fs|open", { path: dir + "/ids.txt", options: { write: true, create: true } });
    const refused = async (cmd, args) => b.invoke(cmd, args).then(() => "accepted", (e) => String(e));
    return {
      called,
      write: await refused("plugin:fs|write", { rid: 4294967296 + rid, data: btoa("x") }),
      cancel: await refused("plugin:notification|cancel", { notifications: [4294967297] }),
      update: await refused("plugin:updater|download_and_install", { rid: 4294967297, onEvent: "__CHANNEL__:1" }),
      size: (await b.invoke("plugin:fs|read_file", { path: dir + "/ids.txt" })).byteLength,
    };
  })()`);
  check(!ids.called, "a callback id above 32 bits gets no answer (it is not cut down to another id)");
  for (const key of ["write", "cancel", "update"]) {
    check(ids[key].includes("resource id"), `a resource id above 32 bits is refused: ${key} (${ids[key]})`);
  }
  check(ids.size === 0, "the refused write wrote nothing");
  await alive("the ids out of range");

  // --- SQL reaches no file outside its database and can be stopped --------------------------
  const outsideDb = join(probes, "attached.db");
  const sql = await page.evaluate(`(async () => {
    const q = (c, a) => window.__QUORVIN__.invoke("plugin:sql|" + c, a).then((v) => ({ v }), (e) => ({ e: String(e) }));
    const db = "sqlite:hostile.db";
    const endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
    const out = {};
    out.load = await q("load", { db });
    out.attach = await q("execute", { db, query: "ATTACH DATABASE '${outsideDb}' AS o", values: [] });
    out.vacuum = await q("execute", { db, query: "VACUUM INTO '${outsideDb}'", values: [] });
    // A name the authorizer never sees as text: bound, built, selected, or relative.
    out.named = [];
    for (const [query, values] of [
      ["ATTACH DATABASE ? AS o", ["${outsideDb}"]],
      ["ATTACH '${outsideDb.slice(0, -3)}' || '.db' AS o", []],
      ["ATTACH (SELECT '${outsideDb}') AS o", []],
      ["ATTACH 'relative.db' AS o", []],
      ["VACUUM INTO ?", ["relative-copy.db"]],
    ]) {
      const r = await q("execute", { db, query, values });
      out.named.push(query + ": " + (r.e ?? "accepted"));
      await q("execute", { db, query: "DETACH o", values: [] });
    }
    out.limited = await q("select", { db, query: endless, values: [], timeoutMs: 300 });
    const started = Date.now();
    const hanging = q("select", { db, query: endless, values: [] });
    await new Promise((r) => setTimeout(r, 300));
    out.close = await q("close", { db });
    out.hanging = await hanging;
    out.closeMs = Date.now() - started;
    out.again = await q("load", { db });
    out.after = await q("select", { db, query: "SELECT 1 AS one", values: [] });
    return out;
  })()`);
  check(sql.attach.e?.includes("not allowed") && sql.vacuum.e?.includes("not allowed"),
    `ATTACH and VACUUM INTO are refused (${sql.attach.e}; ${sql.vacuum.e})`);
  for (const line of sql.named) check(line.includes("not allowed"), `ATTACH is refused: ${line}`);
  check(!existsSync(outsideDb) && !existsSync(join(work, "relative.db")) &&
    !existsSync(join(work, "relative-copy.db")), "no database file appeared outside the data folder");
  check(sql.limited.e?.includes("time limit"), `an endless query stops at the page's time limit (${sql.limited.e})`);
  check(sql.close.v === true && sql.hanging.e?.includes("closed") && sql.closeMs < 5000,
    `close stops an endless query and answers (${sql.closeMs} ms: ${sql.hanging.e})`);
  check(sql.after.v?.[0]?.one === 1, "the database loads and answers again afterwards");
  await alive("the SQL statements");

  // --- window.open of pages that go nowhere leaves nothing behind --------------------------
  const before = (await targets()).length;
  await page.evaluate(`(() => {
    for (let i = 0; i < 75; i += 1) {
      for (const url of ["javascript:void(0)", "about:blank", "", "data:text/html,<p>x</p>"]) window.open(url);
    }
    return true;
  })()`);
  await sleep(1500);
  const after = (await targets()).length;
  check(after <= before, `300 window.open calls of blank pages leave no page behind (${before} -> ${after} targets)`);

  // --- Outside links open only after a user's action, one per action -----------------------
  rmSync(opened, { force: true });
  await page.evaluate(`(() => {
    for (let i = 0; i < 30; i += 1) location.href = "https://example.invalid/script-" + i;
    window.open("https://example.invalid/window-open");
    const a = document.createElement("a");
    a.href = "https://example.invalid/scripted-click";
    document.body.appendChild(a);
    a.click();
    const meta = document.createElement("meta");
    meta.httpEquiv = "refresh";
    meta.content = "0;url=https://example.invalid/meta-refresh";
    document.head.appendChild(meta);
    return true;
  })()`);
  await sleep(2500);
  const unasked = existsSync(opened) ? readFileSync(opened, "utf8").trim() : "";
  check(unasked === "", `a script alone opens nothing outside (${unasked.split("\n").length} opened)`.replace("(1 opened)", unasked ? "(1 opened)" : "(none)"));
  // A real click (through the X server, as a user's) on a button whose handler tries five.
  const box = await page.evaluate(`(() => {
    const button = document.createElement("button");
    button.textContent = "out";
    button.style.cssText = "position:fixed;left:20px;top:20px;width:120px;height:60px;z-index:2147483647";
    button.onclick = () => {
      for (let i = 0; i < 3; i += 1) window.open("https://example.invalid/clicked-open-" + i);
      location.href = "https://example.invalid/clicked-location";
      location.href = "https://example.invalid/clicked-location-2";
    };
    document.body.appendChild(button);
    const r = button.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  })()`);
  const windowId = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quorvin$"], { encoding: "utf8" })
    .trim().split("\n")[0];
  execFileSync("xdotool", ["mousemove", "--window", windowId, String(box.x), String(box.y), "click", "1"]);
  await sleep(2500);
  const clicked = existsSync(opened) ? readFileSync(opened, "utf8").trim().split("\n").filter(Boolean) : [];
  check(clicked.length === 1, `one click opens one outside link (${clicked.join(", ") || "none"})`);
  await alive("the outside links");

  // --- What waits for the page is bounded, and freed when the page goes ---------------------
  // 200 endless streams of 10 KB messages every 20 ms, all started before the page stops taking
  // anything for a while, as a busy or hostile one would. The program counts at most
  // waitingBudgetMib for its pages; what it holds beyond that (copies on the way, the engine's
  // own) was measured at well under half of it. Memory is sampled while the page is stuck and
  // while it catches up afterwards: a copy the count misses shows in either.
  const waitingBudgetMib = 256;
  const rssBefore = residentMib();
  let rssPeak = rssBefore;
  let sampling = true;
  const sampler = (async () => {
    for (let i = 0; i < 200 && sampling; i += 1) {
      rssPeak = Math.max(rssPeak, residentMib());
      await sleep(100);
    }
  })();
  const streams = await page.evaluate(`(async () => {
    const b = window.__QUORVIN__;
    const calls = [];
    for (let i = 0; i < 200; i += 1) {
      const id = b.transformCallback(() => {});
      calls.push(b.invoke("selftest_stream", { channel: "__CHANNEL__:" + id, count: 0, bytes: 10000 }));
    }
    // Under load the later answers may already find no room left: they are short errors then,
    // and their streams run all the same.
    await Promise.allSettled(calls);
    const until = Date.now() + 9000;
    while (Date.now() < until) {}
    return calls.length;
  })()`);
  await sleep(3000);
  sampling = false;
  await sampler;
  const failedSenders = (programLog.match(/selftest stream: send failed after/g) || []).length;
  const grown = rssPeak - rssBefore;
  check(streams === 200 && failedSenders >= 150,
    `senders fail once too much waits for a page that takes nothing (${failedSenders} of ${streams})`);
  check(grown < waitingBudgetMib * 1.5,
    `memory stays bounded meanwhile (at most ${Math.round(grown)} MiB more, ${waitingBudgetMib} MiB counted at most)`);
  await page.evaluate("location.reload(), true").catch(() => {});
  await sleep(1500);
  page.close();
  page = await connectPage(await waitForPageTarget(port, 30_000));
  await page.waitFor("!!window.__QUORVIN__", "the bridge after the reload", 30_000);
  const fresh = await page.evaluate(`new Promise((resolve, reject) => {
    const b = window.__QUORVIN__;
    let n = 0;
    const id = b.transformCallback((d) => { if (d.end) resolve(n); else n += 1; });
    b.invoke("selftest_stream", { channel: "__CHANNEL__:" + id, count: 500, bytes: 10000 }).catch(reject);
    setTimeout(() => reject(new Error("only " + n + " messages")), 20000);
  })`);
  check(fresh === 500, `after a reload a new page gets its channel in full (${fresh} messages)`);
  await alive("the flood of channel messages");

  // --- The screen, the computer's sound and the clipboard need the user ---------------------
  const mainWindow = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quorvin$"],
    { encoding: "utf8" }).trim().split("\n")[0];
  execFileSync("xdotool", ["windowfocus", "--sync", mainWindow]);
  const uninvited = await page.evaluate(`(async () => {
    const b = window.__QUORVIN__;
    const outcome = (p) => Promise.race([p.then((v) => ({ v }), (e) => ({ e: String(e) })),
      new Promise((r) => setTimeout(() => r({ e: "no answer" }), 10000))]);
    const out = {};
    const display = await outcome(navigator.mediaDevices.getDisplayMedia({ video: true }));
    out.display = display.v ? "granted" : display.e;
    if (display.v) display.v.getTracks().forEach((t) => t.stop());
    const sources = await b.invoke("enumerate_screen_sources", {});
    out.previews = sources.filter((s) => s.thumbnailPng !== null).length;
    const screen = sources.find((s) => s.kind === "screen");
    out.screen = screen.id;
    const bytes = await b.invoke("capture_screen_source_thumbnail_bytes", { sourceId: screen.id });
    out.thumbnailBytes = bytes.byteLength;
    const frames = { video: 0, audio: 0 };
    const video = b.transformCallback((d) => { if (!d.end) frames.video += 1; });
    const audio = b.transformCallback((d) => { if (!d.end) frames.audio += 1; });
    out.capture = await outcome(b.invoke("start_screen_capture", { sourceId: screen.id,
      maxWidth: 640, maxHeight: 360, fps: 10, channel: "__CHANNEL__:" + video }));
    out.sound = await outcome(b.invoke("start_system_audio_capture", { channel: "__CHANNEL__:" + audio }));
    await new Promise((r) => setTimeout(r, 2000));
    out.frames = frames;
    for (const [kind, id] of [["stop_screen_capture", out.capture.v], ["stop_system_audio_capture", out.sound.v]]) {
      if (typeof id === "number") await b.invoke(kind, { captureId: id });
    }
    await navigator.clipboard.writeText("from another program");
    const read = await outcome(navigator.clipboard.readText());
    out.clipboard = read.v !== undefined ? "read: " + read.v : read.e;
    return out;
  })()`);
  check(uninvited.display !== "granted", `the engine's screen capture is refused (${uninvited.display})`);
  check(uninvited.previews === 0 && uninvited.thumbnailBytes === 0,
    `no preview of a screen or window reaches the page (${uninvited.previews} listed, ${uninvited.thumbnailBytes} bytes)`);
  check(uninvited.capture.e?.includes("share picker") && uninvited.frames.video === 0,
    `no screen capture without the picker (${uninvited.capture.e ?? "started"}, ${uninvited.frames.video} frames)`);
  check(uninvited.sound.e?.includes("share picker") && uninvited.frames.audio === 0,
    `no sound capture without a chosen share (${uninvited.sound.e ?? "started"}, ${uninvited.frames.audio} frames)`);
  check(!uninvited.clipboard.startsWith("read:"), `a script cannot read the clipboard (${uninvited.clipboard})`);

  // The picker, opened by the page as its share button does, never lists itself: typing its own
  // title chooses nothing of it, and the list's first entry, the screen, is what Return shares.
  const picked = page.evaluate(`window.__QUORVIN__.invoke("plugin:display-picker|pick", {
    texts: { title: "Choose what to share", share: "Share", cancel: "Cancel", loading: "…", empty: "-" } })`);
  let pickerId = null;
  for (let i = 0; i < 100 && !pickerId; i += 1) {
    try {
      pickerId = execFileSync("xdotool", ["search", "--name", "^Choose what to share$"], { encoding: "utf8" })
        .trim().split("\n")[0] || null;
    } catch {
      await sleep(200);
    }
  }
  check(pickerId !== null, "the share picker opened");
  // Typing goes to the list once it is there with its previews; until then Return chooses
  // nothing, so it is tried again a few times.
  let choice;
  const answered = picked.then((v) => (choice = v ?? null));
  await sleep(4000);
  for (let i = 0; i < 30 && choice === undefined; i += 1) {
    execFileSync("xdotool", ["windowfocus", "--sync", pickerId]);
    execFileSync("xdotool", ["type", "--delay", "40", "Choose"]);
    execFileSync("xdotool", ["key", "Return"]);
    await Promise.race([answered, sleep(2000)]);
  }
  check(choice?.kind === "screen", `the picker does not list its own window (chosen: ${choice?.name})`);
  // What the user chose is what the page may capture, once, with the computer's sound.
  const chosen = await page.evaluate(`(async () => {
    const b = window.__QUORVIN__;
    const outcome = (p) => p.then((v) => ({ v }), (e) => ({ e: String(e) }));
    const frames = { video: 0, audio: 0 };
    const video = b.transformCallback((d) => { if (!d.end) frames.video += 1; });
    const audio = b.transformCallback((d) => { if (!d.end) frames.audio += 1; });
    const id = ${JSON.stringify(choice?.id ?? "")};
    const capture = await outcome(b.invoke("start_screen_capture", { sourceId: id, maxWidth: 640,
      maxHeight: 360, fps: 10, channel: "__CHANNEL__:" + video }));
    const again = await outcome(b.invoke("start_screen_capture", { sourceId: id, maxWidth: 640,
      maxHeight: 360, fps: 10, channel: "__CHANNEL__:" + b.transformCallback(() => {}) }));
    const sound = await outcome(b.invoke("start_system_audio_capture", { channel: "__CHANNEL__:" + audio }));
    const second = await outcome(b.invoke("start_system_audio_capture",
      { channel: "__CHANNEL__:" + b.transformCallback(() => {}) }));
    const preview = await b.invoke("capture_screen_source_thumbnail_bytes", { sourceId: id });
    await new Promise((r) => setTimeout(r, 2000));
    if (typeof sound.v === "number") await b.invoke("stop_system_audio_capture", { captureId: sound.v });
    if (typeof capture.v === "number") await b.invoke("stop_screen_capture", { captureId: capture.v });
    const after = await outcome(b.invoke("start_system_audio_capture",
      { channel: "__CHANNEL__:" + b.transformCallback(() => {}) }));
    return { capture, again: again.e ?? "started", sound, second: second.e ?? "started",
      after: after.e ?? "started", frames, preview: preview.byteLength };
  })()`);
  check(typeof chosen.capture.v === "number" && chosen.frames.video > 0 && chosen.preview > 0,
    `the chosen screen is captured and previewed (${chosen.frames.video} frames, ${chosen.preview} bytes)`);
  check(chosen.again.includes("share picker"), `one choice starts one capture (${chosen.again})`);
  check(typeof chosen.sound.v === "number" && chosen.frames.audio > 0 && chosen.second.includes("share picker"),
    `the share brings one sound capture (${chosen.frames.audio} frames; a second: ${chosen.second})`);
  check(chosen.after.includes("share picker"), `no sound once the share stopped (${chosen.after})`);
  await alive("the screen, sound and clipboard");

  // --- Floods of opens, loads and notifications ----------------------------------------------
  await page.evaluate(`window.__QUORVIN__.invoke("plugin:sql|load", { db: "sqlite:calm.db" })`);
  const filesBefore = countIn("fd");
  const opens = await duringFlood(`async () => {
    const b = window.__QUORVIN__;
    const dir = await b.invoke("plugin:path|resolve_directory", { directory: "AppLocalData" });
    let opened = 0;
    for (let round = 0; round < 50; round += 1) {
      const batch = [];
      for (let i = 0; i < 100; i += 1) {
        batch.push(b.invoke("plugin:fs|open", { path: dir + "/flood.txt",
          options: { write: true, create: true, append: true } }).then(() => (opened += 1), () => {}));
      }
      await Promise.all(batch);
    }
    return opened;
  }`);
  const filesHeld = countIn("fd") - filesBefore;
  console.log(`hostile page: ${opens.v} opens held ${filesHeld} more files; calm calls waited at most ` +
    `${opens.calm.longest} ms over ${opens.calm.rounds} rounds`);
  check(filesHeld <= 100, `5,000 opens hold few files (${filesHeld} more)`);
  check(opens.calm.unanswered === 0, `well-behaved calls are answered during the opens (${opens.calm.unanswered} not)`);

  const threadsBefore = countIn("task");
  const loads = await duringFlood(`async () => {
    const b = window.__QUORVIN__;
    let loaded = 0;
    const batch = [];
    for (let i = 0; i < 2000; i += 1) {
      batch.push(b.invoke("plugin:sql|load", { db: "sqlite:flood-" + i + ".db" }).then(() => (loaded += 1), () => {}));
    }
    await Promise.all(batch);
    return loaded;
  }`);
  const threadsAdded = countIn("task") - threadsBefore;
  console.log(`hostile page: ${loads.v} of 2,000 loads opened, ${threadsAdded} more threads; calm calls ` +
    `waited at most ${loads.calm.longest} ms`);
  check(threadsAdded <= 40, `2,000 loads make few threads (${threadsAdded} more)`);
  check(loads.calm.unanswered === 0, `well-behaved calls are answered during the loads (${loads.calm.unanswered} not)`);

  const shownBefore = shownNotifications;
  const notes = await duringFlood(`async () => {
    const b = window.__QUORVIN__;
    let refused = 0;
    const batch = [];
    for (let i = 0; i < 2000; i += 1) {
      batch.push(b.invoke("plugin:notification|notify", { options: { title: "flood " + i, body: "x".repeat(5000) } })
        .then(() => {}, (e) => { if (String(e).includes("too many notifications")) refused += 1; }));
    }
    await Promise.all(batch);
    return refused;
  }`);
  await sleep(1000);
  const shown = shownNotifications - shownBefore;
  console.log(`hostile page: of 2,000 notifications ${notes.v} were refused and ${shown} shown`);
  check(notes.v >= 1950 && (!daemon || shown <= 50),
    `2,000 notifications at once are mostly refused (${notes.v} refused, ${shown} shown)`);
  check(notes.calm.unanswered === 0, `well-behaved calls are answered during the notifications (${notes.calm.unanswered} not)`);
  await alive("the floods");

  // A reload frees what the page held: its files and databases close, and everything works.
  await page.evaluate("location.reload(), true").catch(() => {});
  await sleep(1500);
  page.close();
  page = await connectPage(await waitForPageTarget(port, 30_000));
  await page.waitFor("!!window.__QUORVIN__", "the bridge after the reload", 30_000);
  await sleep(2000);
  const afterReload = await page.evaluate(`(async () => {
    const b = window.__QUORVIN__;
    const outcome = (p) => p.then((v) => ({ v }), (e) => ({ e: String(e) }));
    const db = "sqlite:after-reload.db";
    const load = await outcome(b.invoke("plugin:sql|load", { db }));
    const select = await outcome(b.invoke("plugin:sql|select", { db, query: "SELECT 2 AS two", values: [] }));
    const page = await outcome(new Promise((resolve, reject) => {
      const x = new XMLHttpRequest();
      x.open("GET", "/favicon.svg");
      x.onload = () => resolve(x.status);
      x.onerror = () => reject(new Error("the page's own file did not load"));
      x.send();
    }));
    const dir = await b.invoke("plugin:path|resolve_directory", { directory: "AppLocalData" });
    const open = await outcome(b.invoke("plugin:fs|open", { path: dir + "/after.txt",
      options: { write: true, create: true } }));
    return { load, select, page, open };
  })()`);
  check(afterReload.select.v?.[0]?.two === 2 && afterReload.page.v === 200 && typeof afterReload.open.v === "number",
    `after a reload the databases, the page's files and opens work (${JSON.stringify(afterReload)})`);
  check(countIn("fd") - filesBefore <= 30 && countIn("task") - threadsBefore <= 10,
    `the reload closed the flood's files and databases (${countIn("fd") - filesBefore} files, ` +
    `${countIn("task") - threadsBefore} threads more than before)`);
  await alive("the reload after the floods");

  // --- A page process that ends is reported, and the page comes back ---------------------------
  const descendants = (root) => {
    const children = new Map();
    for (const line of execFileSync("ps", ["-eo", "pid=,ppid=,args="], { encoding: "utf8" }).split("\n")) {
      const m = /^\s*(\d+)\s+(\d+)\s+(.*)$/.exec(line);
      if (m) children.set(m[1], [...(children.get(m[1]) ?? []), { ppid: m[2], args: m[3] }]);
    }
    const all = [];
    const walk = (p) => {
      for (const [child, rows] of children) {
        if (rows.some((r) => r.ppid === p)) {
          all.push({ pid: child, args: rows[0].args });
          walk(child);
        }
      }
    };
    walk(String(root));
    return all;
  };
  const renderers = descendants(pid()).filter((p) => p.args.includes("--type=renderer"));
  check(renderers.length > 0, `the page has a process of its own (${renderers.length})`);
  const logBefore = programLog.length;
  for (const r of renderers) {
    try {
      process.kill(Number(r.pid), "SIGSEGV");
    } catch {
      // gone already
    }
  }
  page.close();
  let reported = false;
  for (let i = 0; i < 100 && !reported; i += 1) {
    reported = /the page process of window main crashed/.test(programLog.slice(logBefore));
    if (!reported) await sleep(100);
  }
  check(reported, "the ended page process is reported");
  await sleep(2000); // the reload has begun; a connection to the old page would never answer
  page = await connectPage(await waitForPageTarget(port, 30_000));
  await page.waitFor("!!window.__QUORVIN__", "the bridge after the page process ended", 60_000);
  const recovered = await page.evaluate("window.__QUORVIN_RECOVERED__ ?? null");
  check(recovered === "crashed", `the reloaded page knows why (${recovered})`);
  await alive("the page process that ended");

  // --- Exit never waits for a query ---------------------------------------------------------
  await page.evaluate(`(() => {
    const q = (c, a) => window.__QUORVIN__.invoke("plugin:sql|" + c, a);
    q("load", { db: "sqlite:hostile.db" }).then(() => q("select", { db: "sqlite:hostile.db", values: [],
      query: "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c" }));
    return true;
  })()`);
  await sleep(1000);
  const stopAt = Date.now();
  program.kill("SIGTERM");
  const ending = await Promise.race([exited, sleep(8000).then(() => null)]);
  check(ending?.code === 0, `SIGTERM during an endless query ends the program with 0 (${ending ? ending.code : "still running"})`);
  check(ending && Date.now() - stopAt < 8000, `and without waiting for the query (${Date.now() - stopAt} ms)`);
} finally {
  daemon?.kill();
  if (running) {
    program.kill("SIGTERM");
    const { code } = await Promise.race([exited, sleep(10_000).then(() => ({ code: "none" }))]);
    if (code !== 0) {
      failures += 1;
      console.log(`hostile page: FAILED the program ended with ${code} on SIGTERM`);
    }
  }
  page?.close();
}
if (failures > 0) {
  console.log(programLog.split("\n").slice(-40).join("\n"));
  process.exit(1);
}
