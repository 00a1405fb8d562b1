// What the conformance tests stand on: the mediaroom process, a page server, Debian's Chromium
// with fake devices, and users of the local backend who get their tokens from its function.
import { execFileSync, spawn } from "node:child_process";
import { createReadStream, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createClient } from "@supabase/supabase-js";
import { chromium } from "playwright-core";
import ws from "ws";

const here = dirname(fileURLToPath(import.meta.url));
const suite = join(here, "..");
const lkDist = join(suite, "node_modules", "livekit-client", "dist");
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (run through tools/test/61-mediaroom-conformance.sh)`);
  return v;
}

/** Polls until fn gives a truthy value; throws after timeoutMs naming what was awaited. */
export async function until(fn, what, timeoutMs = 15_000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await fn();
    if (last) return last;
    await sleep(everyMs);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${JSON.stringify(last)})`);
}

/** Serves the call page and the client library's files on loopback. */
export async function servePage() {
  const types = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript" };
  const files = {
    "/call.html": join(suite, "page", "call.html"),
    "/call.js": join(suite, "page", "call.js"),
    "/bench.js": join(suite, "page", "bench.js"),
    "/livekit-client.umd.js": join(lkDist, "livekit-client.umd.js"),
    "/livekit-client.e2ee.worker.mjs": join(lkDist, "livekit-client.e2ee.worker.mjs"),
  };
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    // The browser asks for an icon; a page that prints a failed load for it tells of no fault.
    if (path === "/favicon.ico") {
      res.writeHead(204).end();
      return;
    }
    const file = files[path];
    if (!file || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/call.html`,
    close: () =>
      new Promise((r) => {
        server.close(r);
        server.closeAllConnections();
      }),
  };
}

export const chromiumFlags = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--use-fake-device-for-media-stream",
  "--use-fake-ui-for-media-stream",
  "--autoplay-policy=no-user-gesture-required",
  "--allow-loopback-in-peer-connection",
  "--disable-features=WebRtcHideLocalIpsWithMdns",
];

const launchOptions = () => ({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: chromiumFlags,
});

export function launchBrowser() {
  return chromium.launch(launchOptions());
}

/**
 * A Chromium in a process group of its own, which a test can stop or kill as a whole (the
 * signalling socket lives in one of its helper processes). Gives {browser, group, close}.
 */
export async function launchOwnBrowser() {
  const server = await chromium.launchServer(launchOptions());
  const group = server.process().pid;
  const browser = await chromium.connect(server.wsEndpoint());
  return {
    browser,
    group,
    close: async () => {
      try {
        process.kill(-group, "SIGKILL");
      } catch {
        // already gone
      }
      await browser.close().catch(() => undefined);
      await server.close().catch(() => undefined);
    },
  };
}

/**
 * A call page in a fresh context of the browser; uncaught errors are kept for the report, and
 * what the page prints (type and text) for the tests that read it.
 */
export async function openCall(browser, pageUrl, name) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  const printed = [];
  page.on("pageerror", (e) => errors.push(`${name}: ${e.message}`));
  page.on("console", (m) => printed.push({ type: m.type(), text: m.text() }));
  await page.goto(pageUrl);
  await page.waitForFunction(() => window.callReady === true);
  return {
    name,
    page,
    errors,
    printed,
    /** Errors and warnings the page printed, except those matching `expected`. */
    complaints: (expected = /$^/) =>
      printed
        .filter((l) => (l.type === "error" || l.type === "warning") && !expected.test(l.text))
        .map((l) => `${l.type}: ${l.text.slice(0, 300)}`),
    call: (fn, ...args) => page.evaluate(([f, a]) => window.call[f](...a), [fn, args]),
    events: () => page.evaluate(() => window.call.events()),
    close: () => context.close().catch(() => undefined),
  };
}

/** Starts mediaroom (built into mediaroom/build) with the shared key pair; resolves when it listens. */
export async function startMediaroom(extraEnv = {}) {
  const main = join(suite, "..", "build", "main.js");
  const child = spawn(process.execPath, [main], {
    env: { ...process.env, MEDIAROOM_PORT: "0", ...extraEnv },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stderr.on("data", (d) => (log += d));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`mediaroom did not start: ${log}`)), 60_000);
    child.stdout.on("data", (d) => {
      const m = /listening on (ws:\/\/\S+)/.exec(String(d));
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.once("exit", (code) => reject(new Error(`mediaroom exited with ${code}: ${log}`)));
  });
  return {
    url,
    pid: child.pid,
    log: () => log,
    stop: () =>
      new Promise((r) => {
        if (child.exitCode !== null) return r();
        child.once("exit", r);
        child.kill("SIGTERM");
      }),
  };
}

// --- the local backend ---------------------------------------------------------------------------

function backendClient() {
  return createClient(need("SUPABASE_URL"), need("SUPABASE_ANON_KEY"), {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: ws },
  });
}

let counter = 0;

async function latestMail(email) {
  const dir = need("MAIL_DIR");
  for (let i = 0; i < 100; i += 1) {
    const mails = readdirSync(dir)
      .filter((f) => f.endsWith(".json") && !f.startsWith("."))
      .sort()
      .map((f) => JSON.parse(readFileSync(join(dir, f), "utf8")))
      .filter((m) => m.to === email.toLowerCase());
    if (mails.length > 0) return mails[mails.length - 1];
    await sleep(100);
  }
  throw new Error(`no sign-in mail for ${email}`);
}

/** A signed-up user of the local backend: {id, client}. */
export async function newUser(tag) {
  counter += 1;
  const email = `${tag}-${process.pid}-${Date.now()}-${counter}@example.com`;
  const client = backendClient();
  const { error } = await client.auth.signInWithOtp({
    email,
    options: {
      shouldCreateUser: true,
      emailRedirectTo: "http://localhost:1420/auth/callback",
      data: {
        invite_code: need("QUORVIN_INVITE_CODE"),
        username: `${tag}_${(Date.now() % 1e8).toString(36)}${counter}`,
        display_name: tag,
        locale: "en",
      },
    },
  });
  if (error) throw error;
  const mail = await latestMail(email);
  const { data, error: verr } = await client.auth.verifyOtp({ email, token: mail.code, type: "email" });
  if (verr) throw verr;
  return { id: data.user.id, client };
}

/** A group conversation whose members have all accepted (made as the database owner). */
export function newConversation(members) {
  const id = execFileSync(
    "psql",
    [
      "-X",
      "-At",
      "-v",
      "ON_ERROR_STOP=1",
      "-c",
      `with c as (insert into public.conversations (type, name, created_by) values ('group', 'call test', '${members[0].id}') returning id)
       insert into public.conversation_members (conversation_id, user_id, role, accepted)
       select c.id, m.uid::uuid, 'member', true from c, unnest(array[${members.map((m) => `'${m.id}'`).join(",")}]) as m(uid)
       returning conversation_id`,
    ],
    { encoding: "utf8" },
  )
    .trim()
    .split("\n")[0];
  return id;
}

/** The token function's answer for this user and conversation. */
export async function mintToken(user, conversationId) {
  const { data, error } = await user.client.functions.invoke("mint-livekit-token", {
    body: { conversationId },
  });
  if (error) {
    const body = error.context ? await error.context.text().catch(() => "") : "";
    throw new Error(`mint-livekit-token failed: ${error.message} ${body}`);
  }
  return data;
}

export function tempDir(tag) {
  const dir = mkdtempSync(join(tmpdir(), `quorvin-${tag}-`));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/** Signs a token as the token function does, for the cases it would never produce. */
export async function signTokenForTest(claims, secret) {
  const { createHmac } = await import("node:crypto");
  const enc = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
  const body = `${enc({ alg: "HS256" })}.${enc(claims)}`;
  return `${body}.${createHmac("sha256", secret).update(body).digest("base64url")}`;
}

/** Events of one type (and optionally one participant and source) a page has seen. */
export function seen(events, type, identity, source) {
  return events.filter(
    (e) =>
      e.type === type &&
      (identity === undefined || e.identity === identity) &&
      (source === undefined || e.source === source),
  );
}
