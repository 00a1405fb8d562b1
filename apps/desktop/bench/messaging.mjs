// Messaging in Chromium against a local backend, each figure beside its floor measured in the same
// run:
// - the decrypt worker's throughput for 10,000 messages beside libsodium.js opening the same
//   boxes on the page's thread;
// - opening a conversation of 1,000 messages until its newest message shows, beside fetching the
//   same rows through the backend library and opening them with libsodium.js alone;
// - a message from sending to showing at its recipient, beside the time from a row's commit to its
//   realtime event at a bare client in the recipient's page, with the decryption of one message.
// Settings from the environment (tools/bench/web.sh): those of e2e/harness.mjs, the PG* variables.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { env, newMember } from "../e2e/harness.mjs";
import { launchBrowser } from "../e2e/browser.mjs";

const require = createRequire(import.meta.url);
const sodium = require("libsodium-wrappers-sumo");
await sodium.ready;

const runs = Number(process.env.MESSAGING_BENCH_RUNS ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (n, unit) => `${n >= 100 ? n.toFixed(0) : n.toFixed(1)} ${unit}`;
const line = (what, value, floorWhat, floor, unit) =>
  console.log(
    `${what}: ${fmt(value, unit)}  |  ${floorWhat}: ${fmt(floor, unit)}  |  ratio ${(value / floor).toFixed(2)}`,
  );

/** Runs each statement in turn in one session as the database owner; gives each one's first field. */
const psql = (...statements) =>
  execFileSync(
    "psql",
    ["-X", "-At", "-q", "-v", "ON_ERROR_STOP=1", ...statements.flatMap((c) => ["-c", c])],
    {
      encoding: "utf8",
    },
  )
    .trim()
    .split("\n");

async function service(path, init = {}) {
  const res = await fetch(`${env.supabaseUrl}/rest/v1/${path}`, {
    ...init,
    headers: {
      apikey: env.serviceKey,
      authorization: `Bearer ${env.serviceKey}`,
      "content-type": "application/json",
      prefer: "return=minimal",
      ...(init.headers ?? {}),
    },
  });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
}

const browser = await launchBrowser();
const open = async () => (await browser.newInstallation()).newPage();
try {
  const a = await newMember(open, "ba");
  const b = await newMember(open, "bb");

  // 1. Decrypt worker throughput.
  const throughput = await a.page.evaluate(async (count) => {
    const t = window.__quorvinTest;
    const s = await t.sodium();
    const key = s.randombytes_buf(32);
    const filler = " and some more words to make it as long as a usual chat line";
    const items = Array.from({ length: count }, (_, i) => {
      const nonce = s.randombytes_buf(24);
      const text = new TextEncoder().encode(`message ${i}${filler}`);
      return { id: `m${i}`, ciphertext: s.crypto_secretbox_easy(text, nonce, key), nonce, key };
    });
    const decoder = new TextDecoder();
    await t.decryptBatch(items.slice(0, 1)); // starts the worker and its libsodium
    const raw = [];
    const worker = [];
    const hundreds = [];
    for (let r = 0; r < 5; r++) {
      let t0 = performance.now();
      for (const it of items) decoder.decode(s.crypto_secretbox_open_easy(it.ciphertext, it.nonce, it.key));
      raw.push(performance.now() - t0);
      t0 = performance.now();
      const results = await t.decryptBatch(items);
      worker.push(performance.now() - t0);
      if (results.length !== count || results[count - 1].plaintext !== `message ${count - 1}${filler}`)
        throw new Error("the worker answered wrongly");
      t0 = performance.now();
      for (let i = 0; i < count; i += 100) await t.decryptBatch(items.slice(i, i + 100));
      hundreds.push(performance.now() - t0);
    }
    return { raw, worker, hundreds, inline: t.decryptWorkerInline() };
  }, 10_000);
  if (throughput.inline) throw new Error("the page fell back to inline decryption");
  const rate = (ms) => 10_000 / (ms / 1000);
  console.log("== decrypt worker, 10,000 messages (median of 5)");
  line(
    "worker, one batch",
    rate(median(throughput.worker)),
    "libsodium.js on the page's thread",
    rate(median(throughput.raw)),
    "messages/s",
  );
  line(
    "worker, batches of 100",
    rate(median(throughput.hundreds)),
    "libsodium.js on the page's thread",
    rate(median(throughput.raw)),
    "messages/s",
  );

  // 2. Opening a conversation of 1,000 messages.
  await a.page.evaluate((id) => window.__quorvinTest.befriend(id), b.userId);
  await b.page.evaluate((id) => window.__quorvinTest.befriend(id), a.userId);
  const dm = await a.page.evaluate(async (id) => {
    const { data, error } = await window.__quorvinTest.supabase.rpc("create_dm", { target_user_id: id });
    if (error) throw new Error(error.message);
    return data;
  }, b.userId);
  const keyHex = await a.page.evaluate(async (id) => {
    const t = window.__quorvinTest;
    const key = await t.convKeys.getActiveConvKey(t.supabase, id, await t.identity());
    return t.hex(key.key);
  }, dm);
  const key = sodium.from_hex(keyHex);
  const start = Date.now() - 1000 * 1000;
  const rows = Array.from({ length: 1000 }, (_, i) => {
    const nonce = sodium.randombytes_buf(24);
    const from = i % 2 === 0 ? a : b;
    return {
      conversation_id: dm,
      sender_id: from.userId,
      sender_device_id: from.deviceId,
      ciphertext: `\\x${sodium.to_hex(sodium.crypto_secretbox_easy(`stored message ${i}`, nonce, key))}`,
      nonce: `\\x${sodium.to_hex(nonce)}`,
      key_version: 1,
      created_at: new Date(start + i * 1000).toISOString(),
    };
  });
  await service("messages", { method: "POST", body: JSON.stringify(rows) });

  const newest = "stored message 999";
  const opening = async (page) =>
    page.evaluate(
      async ({ id, text }) => {
        const shown = () =>
          [...document.querySelectorAll("[data-message-id] p")].some((p) => p.textContent === text);
        const t0 = performance.now();
        history.pushState({}, "", `/chats/${id}`);
        dispatchEvent(new PopStateEvent("popstate"));
        await new Promise((resolve, reject) => {
          const until = t0 + 30_000;
          const check = () =>
            shown()
              ? resolve()
              : performance.now() > until
                ? reject(new Error("not shown"))
                : requestAnimationFrame(check);
          check();
        });
        const ms = performance.now() - t0;
        history.pushState({}, "", "/chats");
        dispatchEvent(new PopStateEvent("popstate"));
        // Back on the list only once the conversation has left the page.
        await new Promise((resolve) => {
          const gone = () =>
            document.querySelector("[data-message-id]") ? requestAnimationFrame(gone) : resolve();
          gone();
        });
        return ms;
      },
      { id: dm, text: newest },
    );
  const floorOnce = async (page) =>
    page.evaluate(
      async ({ id, hex }) => {
        const t = window.__quorvinTest;
        const s = await t.sodium();
        const k = s.from_hex(hex);
        const bytes = (h) => s.from_hex(h.slice(2));
        const t0 = performance.now();
        const { data, error } = await t.supabase
          .from("messages")
          .select(
            "id, conversation_id, sender_id, sender_device_id, reply_to_id, edited_at, deleted_at, created_at, ciphertext, nonce, key_version",
          )
          .eq("conversation_id", id)
          .order("created_at", { ascending: false })
          .limit(100);
        if (error) throw new Error(error.message);
        const decoder = new TextDecoder();
        for (const row of data)
          decoder.decode(s.crypto_secretbox_open_easy(bytes(row.ciphertext), bytes(row.nonce), k));
        return performance.now() - t0;
      },
      { id: dm, hex: keyHex },
    );
  const cold = [];
  const warm = [];
  const floor = [];
  for (let r = 0; r < runs; r++) {
    await b.page.goto(`${env.baseUrl}/chats`);
    await b.page.locator(`a[href="/chats/${dm}"]`).waitFor({ timeout: 30_000 });
    cold.push(await opening(b.page));
    warm.push(await opening(b.page));
    floor.push(await floorOnce(b.page));
  }
  console.log(`== opening a conversation of 1,000 messages until the newest shows (median of ${runs})`);
  line(
    "first open after a page load",
    median(cold),
    "fetch of the 100 newest rows and libsodium.js",
    median(floor),
    "ms",
  );
  line(
    "open again (keys known)",
    median(warm),
    "fetch of the 100 newest rows and libsodium.js",
    median(floor),
    "ms",
  );

  // 3. From sending to showing at the recipient, beside the time from a row's commit to its
  // realtime event at a bare client of the recipient's page. The floor's rows go to a conversation
  // of their own (a group of the same two), so the pages never try to open them.
  const group = psql(
    `with c as (insert into public.conversations (type, name, created_by) values ('group', 'bench floor', '${a.userId}') returning id)
     insert into public.conversation_members (conversation_id, user_id, role, accepted)
     select c.id, m.uid::uuid, 'member', true from c, unnest(array['${a.userId}', '${b.userId}']) as m(uid)
     returning conversation_id`,
  )[0];
  // Where the time goes: marks on the pages' clocks (time origin plus performance.now, one epoch
  // for both pages) at the steps each side takes, laid in by the bench alone.
  for (const page of [a.page, b.page]) await page.addInitScript(traceSteps);
  await a.page.goto(`${env.baseUrl}/chats/${dm}`);
  await b.page.goto(`${env.baseUrl}/chats/${dm}`);
  for (const page of [a.page, b.page])
    await page.getByRole("textbox", { name: "Write a message…" }).waitFor({ timeout: 30_000 });
  await b.page.evaluate(async (id) => {
    const client = await window.__quorvinTest.bareClient();
    window.__benchEvents = new Map();
    await new Promise((resolve, reject) => {
      client
        .channel(`bench:${id}`)
        .on(
          "postgres_changes",
          { event: "INSERT", schema: "public", table: "messages", filter: `conversation_id=eq.${id}` },
          (p) => window.__benchEvents.set(p.new.id, Date.now()),
        )
        .subscribe((status) =>
          status === "SUBSCRIBED" ? resolve() : status === "CHANNEL_ERROR" ? reject(new Error(status)) : null,
        );
    });
  }, group);
  // Types a text into a's composer and sends it with Enter; gives when Enter was pressed and when
  // the text showed in b's list. `beforeEnter` runs once b watches for it.
  const deliver = async (text, beforeEnter = async () => undefined) => {
    const shownAt = b.page.evaluate(
      (want) =>
        new Promise((resolve, reject) => {
          const until = Date.now() + 20_000;
          const check = () =>
            [...document.querySelectorAll("[data-message-id] p")].some((p) => p.textContent === want)
              ? resolve(Date.now())
              : Date.now() > until
                ? reject(new Error("not shown"))
                : requestAnimationFrame(check);
          check();
        }),
      text,
    );
    await beforeEnter();
    const sentAt = await a.page.evaluate(async (value) => {
      const box = document.querySelector('textarea[aria-label="Write a message…"]');
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
      set.call(box, value);
      box.dispatchEvent(new Event("input", { bubbles: true }));
      // The typed text is drawn before Enter, as it is when a person types it.
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const at = Date.now();
      box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      return at;
    }, text);
    return { sentAt, shownAt: await shownAt };
  };
  // A backend in use has run the send's statements on its database connections before; the first
  // sends after its start plan them and compile the triggers' functions on each connection they
  // meet. They are told apart from the figures below, which are those of a server in use.
  const warmup = Number(process.env.MESSAGING_BENCH_WARMUP ?? 30);
  const firstSends = [];
  for (let w = 0; w < warmup; w++) {
    const { sentAt, shownAt } = await deliver(`warm-up ${w} ${Date.now()}`);
    firstSends.push(shownAt - sentAt);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  // A key typed into the composer until the page's thread is free again (the page renders what the
  // key changed), beside the same key in a bare text box added to the same page.
  const keys = await a.page.evaluate(async () => {
    const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    const bare = document.createElement("textarea");
    document.body.append(bare);
    const typeInto = async (box) => {
      const spans = [];
      let value = "";
      for (let i = 0; i < 60; i++) {
        value += i % 6 === 5 ? " " : "x";
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        const t0 = performance.now();
        set.call(box, value);
        box.dispatchEvent(new Event("input", { bubbles: true }));
        await new Promise((resolve) => setTimeout(resolve, 0));
        spans.push(performance.now() - t0);
      }
      set.call(box, "");
      box.dispatchEvent(new Event("input", { bubbles: true }));
      return spans;
    };
    const composer = await typeInto(document.querySelector('textarea[aria-label="Write a message…"]'));
    const plain = await typeInto(bare);
    bare.remove();
    return { composer, plain };
  });
  console.log("== a key typed into the composer (median of 60)");
  line(
    "key to the page's thread free, the page rendered",
    median(keys.composer),
    "the same key in a bare text box",
    median(keys.plain),
    "ms",
  );
  // MESSAGING_BENCH_PROFILE=DIR: both pages' CPU profiles over the deliveries, for DevTools.
  const profileDir = process.env.MESSAGING_BENCH_PROFILE;
  const profilers = profileDir
    ? await Promise.all(
        [a.page, b.page].map(async (page) => {
          const cdp = await page.context().newCDPSession(page);
          await cdp.send("Profiler.enable");
          await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
          await cdp.send("Profiler.start");
          return cdp;
        }),
      )
    : [];
  const delivery = [];
  const steps = [];
  const bare = [];
  const openOne = [];
  for (let r = 0; r < runs * 2; r++) {
    const text = `latency ${r} ${Date.now()}`;
    const { sentAt, shownAt } = await deliver(text, async () => {
      for (const page of [a.page, b.page])
        await page.evaluate((want) => window.__benchTrace.expect(want), text);
    });
    delivery.push(shownAt - sentAt);
    const sender = await a.page.evaluate(() => window.__benchTrace.take());
    const recipient = await b.page.evaluate(() => window.__benchTrace.take());
    steps.push({ sentAt, shownAt, ...prefixed("a", sender), ...prefixed("b", recipient) });
    await new Promise((resolve) => setTimeout(resolve, 400)); // lets the list settle between samples

    // The floor: the commit is over when the next statement of the same session reads the clock.
    const nonce = sodium.randombytes_buf(24);
    const [id, committedAt] = psql(
      `insert into public.messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce, key_version)
       values ('${group}', '${a.userId}', '${a.deviceId}', '\\x51564d32${sodium.to_hex(sodium.randombytes_buf(40))}'::bytea,
               '\\x${sodium.to_hex(nonce)}'::bytea, 1) returning id`,
      "select (extract(epoch from clock_timestamp()) * 1000)::bigint",
    );
    const eventAt = await b.page.evaluate(
      (want) =>
        new Promise((resolve, reject) => {
          const until = Date.now() + 20_000;
          const check = () =>
            window.__benchEvents.has(want)
              ? resolve(window.__benchEvents.get(want))
              : Date.now() > until
                ? reject(new Error("no event"))
                : setTimeout(check, 1);
          check();
        }),
      id,
    );
    bare.push(eventAt - Number(committedAt));

    // Opening one message in the page as a live one is: a batch of one through the decrypt worker.
    openOne.push(
      await b.page.evaluate(async () => {
        const t = window.__quorvinTest;
        const s = await t.sodium();
        const key = s.randombytes_buf(32);
        const nonce = s.randombytes_buf(24);
        // Sealed as a message is now: the mark, then the AEAD bound to its row.
        const binding = new TextEncoder().encode("quorvin/message/v2\nconversation\nsender\ndevice\n1");
        const text = "a usual chat line, as long as most are";
        const sealed = s.crypto_aead_xchacha20poly1305_ietf_encrypt(text, binding, null, nonce, key);
        const ciphertext = new Uint8Array(4 + sealed.length);
        ciphertext.set([0x51, 0x56, 0x4d, 0x32]);
        ciphertext.set(sealed, 4);
        const t0 = performance.now();
        const [opened] = await t.decryptBatch([{ id: "one", ciphertext, nonce, key, binding }]);
        const ms = performance.now() - t0;
        if (opened?.plaintext !== text) throw new Error("the worker did not open the message");
        return ms;
      }),
    );
    await new Promise((resolve) => setTimeout(resolve, 400));
  }
  if (profileDir) {
    mkdirSync(profileDir, { recursive: true });
    for (const [i, cdp] of profilers.entries()) {
      const { profile } = await cdp.send("Profiler.stop");
      writeFileSync(
        join(profileDir, `${i === 0 ? "sender" : "recipient"}.cpuprofile`),
        JSON.stringify(profile),
      );
    }
  }
  const eventFloor = median(bare);
  const decryptOne = median(openOne);
  const goalMs = 3 * eventFloor + decryptOne;
  console.log(`== a message from sending to showing at its recipient (median of ${delivery.length})`);
  line(
    "typed, encrypted, sent, received, decrypted, shown",
    median(delivery),
    "commit to realtime event at a bare client",
    eventFloor,
    "ms",
  );
  if (firstSends.length > 0)
    console.log(
      `the ${firstSends.length} sends before these, the first after the backend's start: median ${fmt(median(firstSends), "ms")}, first ${fmt(firstSends[0], "ms")}`,
    );
  console.log(
    `decryption of one message in the page: ${fmt(decryptOne, "ms")}  |  goal: at most 3 × floor + decryption = ${fmt(goalMs, "ms")}, ${median(delivery) <= goalMs ? "met" : "not met"}`,
  );
  console.log("where the time goes (median of each step, ms; a: the sender's page, b: the recipient's)");
  const step = (what, from, to) => {
    const spans = steps.filter((s) => s[from] != null && s[to] != null).map((s) => s[to] - s[from]);
    if (spans.length > 0) console.log(`  ${what}: ${median(spans).toFixed(1)}`);
  };
  step("a: Enter to the insert's request", "sentAt", "a.request");
  step("a: Enter to the pending bubble shown", "sentAt", "a.shown");
  step("a: the insert's request to its answer", "a.request", "a.answer");
  step("a: the insert's request to its event at b", "a.request", "b.event");
  step("b: event to the decrypt worker's batch", "b.event", "b.post");
  step("b: the worker's batch to its answer", "b.post", "b.reply");
  step("b: the worker's answer to the text in the page", "b.reply", "b.shown");
  step("b: the text in the page to the bench seeing it", "b.shown", "shownAt");
  const commits = (side, from, to) =>
    median(steps.map((s) => (s[`${side}.commits`] ?? []).filter((t) => t >= s[from] && t <= s[to]).length));
  console.log(
    `  page commits: a, Enter to the request: ${commits("a", "sentAt", "a.request")}; b, event to the text shown: ${commits("b", "b.event", "b.shown")}`,
  );
} finally {
  await browser.close();
}

function prefixed(side, marks) {
  return Object.fromEntries(Object.entries(marks).map(([k, v]) => [`${side}.${k}`, v]));
}

/**
 * Runs in each page before its scripts: notes when the page sends the insert of a message and has
 * its answer, when a realtime frame with a message row arrives, when a batch goes to the decrypt
 * worker and comes back, and when the awaited text enters the page.
 */
function traceSteps() {
  const at = () => performance.timeOrigin + performance.now();
  let want = null;
  let marks = {};
  const note = (name) => {
    if (want !== null && marks[name] === undefined) marks[name] = at();
  };
  window.__benchTrace = {
    expect(text) {
      want = text;
      marks = {};
    },
    take() {
      const taken = marks;
      want = null;
      marks = {};
      return taken;
    },
  };
  // React tells a developer tool of every commit; the bench counts them, and where they fall.
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    onScheduleFiberRoot() {},
    onCommitFiberRoot() {
      if (want !== null) (marks.commits ??= []).push(at());
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    checkDCE() {},
  };
  const fetch0 = window.fetch;
  window.fetch = function (input, init) {
    const url = typeof input === "string" ? input : (input?.url ?? "");
    const insert = (init?.method ?? "GET") === "POST" && /\/rest\/v1\/messages\b/.test(url);
    if (insert) note("request");
    const answer = fetch0.call(this, input, init);
    if (insert)
      answer.then(
        () => note("answer"),
        () => undefined,
      );
    return answer;
  };
  const onmessage = Object.getOwnPropertyDescriptor(WebSocket.prototype, "onmessage");
  Object.defineProperty(WebSocket.prototype, "onmessage", {
    configurable: true,
    get() {
      return onmessage.get.call(this);
    },
    set(handler) {
      onmessage.set.call(
        this,
        handler &&
          function (event) {
            if (
              typeof event.data === "string" &&
              event.data.includes('"INSERT"') &&
              event.data.includes("realtime:conv:")
            )
              note("event");
            return handler.call(this, event);
          },
      );
    },
  });
  const post = Worker.prototype.postMessage;
  const watched = new WeakSet();
  Worker.prototype.postMessage = function (message, ...rest) {
    if (message && typeof message === "object" && "batch" in message) {
      note("post");
      if (!watched.has(this)) {
        watched.add(this);
        this.addEventListener("message", () => note("reply"));
      }
    }
    return post.call(this, message, ...rest);
  };
  new MutationObserver((records) => {
    if (want === null || marks.shown !== undefined) return;
    for (const r of records)
      for (const n of r.addedNodes)
        // A text box keeps its value as its text too; only what is drawn as a message counts.
        if (r.target.nodeName !== "TEXTAREA" && n.textContent?.includes(want)) {
          note("shown");
          return;
        }
  }).observe(document, { childList: true, subtree: true, characterData: true });
}
