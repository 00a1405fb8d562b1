// The browser tests' harness: one backend and one built page per suite run, any number of
// installations (browser contexts) signed in as distinct users, and a step runner that reports
// each step and skips the rest of a scenario after a failure.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser } from "./browser.mjs";
import { mailFiles, waitForMail } from "./mail.mjs";

const need = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};

export const env = {
  baseUrl: need("E2E_BASE_URL"),
  supabaseUrl: need("SUPABASE_URL"),
  anonKey: need("SUPABASE_ANON_KEY"),
  serviceKey: process.env.SUPABASE_SERVICE_ROLE_KEY ?? "",
  inviteCode: need("QUORVIN_INVITE_CODE"),
  mailDir: need("MAIL_DIR"),
  artifacts: need("E2E_ARTIFACTS"),
};
mkdirSync(env.artifacts, { recursive: true });

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

/** Polls fn until it gives a truthy value (bounded), and gives that value. */
export async function eventually(what, fn, timeoutMs = 15_000, everyMs = 150) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline)
      throw new Error(`timed out waiting for ${what}${last ? ` (${last.message})` : ""}`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

const runId = Date.now().toString(36);
let userCounter = 0;
/** A fresh user name and address for this run. */
export function newUser(tag = "u") {
  userCounter += 1;
  const username = `${tag}_${runId}_${userCounter}`;
  return { username, email: `${username}@example.com` };
}

const results = [];
// Warnings a page gives only when something meant to work did not; the engine's report of what
// the page's content-security policy refused is one (the page needs nothing it refuses).
const faultWarnings = ["pwhash worker failed", "Content Security Policy"];
// Pages that try on purpose what the policy refuses.
const refusalsExpected = new WeakSet();

/** The page's refusals by its policy are what the test wants, not faults. */
export function expectPolicyRefusals(page) {
  refusalsExpected.add(page);
}
let browser = null;
let artifactCounter = 0;

/** Opens the suite's browser; `fakeMedia` gives it test-pattern devices for calls. */
export async function startHarness(options = {}) {
  browser = await launchBrowser(options);
}

export async function stopHarness() {
  await browser?.close();
}

/**
 * Runs a scenario: body(step, open) where open() gives a new installation's page. After a failed
 * step the remaining steps are reported as not run; every page's errors are printed.
 */
export async function scenario(title, body) {
  const contexts = [];
  const pageErrors = [];
  const faults = [];
  const open = async () => {
    const context = await browser.newInstallation();
    contexts.push(context);
    const page = await context.newPage();
    page.on("pageerror", (err) => pageErrors.push(String(err)));
    page.on("console", (msg) => {
      if (refusalsExpected.has(page) && msg.text().includes("Content Security Policy")) return;
      if (faultWarnings.some((w) => msg.text().includes(w))) faults.push(msg.text());
    });
    return page;
  };
  let broken = null;
  const step = async (name, fn) => {
    const full = `${title}: ${name}`;
    if (broken && !process.env.E2E_KEEP_GOING) {
      results.push({ name: full, ok: false, error: `not run after "${broken}" failed` });
      return;
    }
    const started = Date.now();
    try {
      await fn();
      results.push({ name: full, ok: true, ms: Date.now() - started });
    } catch (err) {
      broken = name;
      results.push({ name: full, ok: false, error: err instanceof Error ? err.message : String(err) });
      for (const context of contexts) {
        for (const page of context.pages()) {
          artifactCounter += 1;
          await page
            .screenshot({ path: join(env.artifacts, `failed-${artifactCounter}.png`) })
            .catch(() => undefined);
        }
      }
    }
  };
  try {
    await body(step, open);
  } catch (err) {
    results.push({
      name: `${title}: (scenario)`,
      ok: false,
      error: err instanceof Error ? err.message : String(err),
    });
  } finally {
    if (faults.length)
      results.push({ name: `${title}: (page warnings)`, ok: false, error: faults.join(" | ") });
    if (pageErrors.length) console.log(`  page errors in "${title}": ${pageErrors.join(" | ")}`);
    for (const context of contexts) await context.close().catch(() => undefined);
  }
}

/** Runs the scenarios (E2E_ONLY picks them by name) in one browser, then ends the process. */
export async function runScenarios(scenarios, options = {}) {
  const only = (process.env.E2E_ONLY ?? "").split(",").filter(Boolean);
  await startHarness(options);
  try {
    for (const [name, run] of Object.entries(scenarios)) {
      if (only.length === 0 || only.some((o) => name.includes(o))) await run();
    }
  } finally {
    await stopHarness();
  }
  process.exit(report());
}

/** Prints the results; the exit code of the run. */
export function report() {
  let failed = 0;
  for (const r of results) {
    if (r.ok) console.log(`  ok    ${r.name}${r.ms >= 5000 ? ` (${(r.ms / 1000).toFixed(1)} s)` : ""}`);
    else {
      failed += 1;
      console.log(`  FAIL  ${r.name}: ${r.error}`);
    }
  }
  console.log(`${results.length - failed} passed, ${failed} failed`);
  return failed === 0 && results.length > 0 ? 0 : 1;
}

// Pages and users.

export const field = (page, id) => page.locator(`#${id}`);

export async function openAuth(page) {
  await page.goto(`${env.baseUrl}/auth`);
  await field(page, "email").waitFor({ timeout: 15_000 });
}

/** Fills the sign-up or sign-in form and sends it; gives the mails known before. */
export async function requestCode(page, { email, username, invite, mode }) {
  if (mode === "login") await page.getByRole("tab").nth(1).click();
  await field(page, "email").fill(email);
  if (mode !== "login") {
    await field(page, "username").fill(username);
    if (invite !== undefined) await field(page, "invite").fill(invite);
  }
  const before = mailFiles(env.mailDir);
  await page.locator('form button[type="submit"]').click();
  return before;
}

/** Enters the mailed code; `pasted` formats it as a paste would carry it ("Code: %s"). */
export async function enterCode(page, email, before, pasted) {
  await page.getByRole("status").filter({ hasText: email }).waitFor({ timeout: 15_000 });
  const mail = await waitForMail(env.mailDir, email, before);
  const box = field(page, "otp");
  if (pasted) {
    await box.focus();
    // insertText goes through the browser's editing path, which honours the field's limits.
    await page.keyboard.insertText(pasted.replace("%s", `${mail.code.slice(0, 3)} ${mail.code.slice(3)}`));
    const value = await box.inputValue();
    assert(value === mail.code, `pasting "${pasted}" left "${value}" in the code box`);
  } else {
    await box.fill(mail.code);
  }
  await box.press("Enter");
  return mail;
}

export async function expectOnDevicePage(page, username) {
  await page.waitForURL((url) => url.pathname === "/device", { timeout: 20_000 });
  await page
    .getByTestId("signed-in-user")
    .filter({ hasText: `@${username}` })
    .waitFor({ timeout: 15_000 });
}

/** Signs a new user up through the sign-up form and the mail sink; ends on device set-up. */
export async function signUp(page, user) {
  await openAuth(page);
  const before = await requestCode(page, { ...user, mode: "signup" });
  await enterCode(page, user.email, before);
  await expectOnDevicePage(page, user.username);
}

/** Signs an existing user in by e-mail code. */
export async function signIn(page, user) {
  await openAuth(page);
  const before = await requestCode(page, { email: user.email, mode: "login" });
  await enterCode(page, user.email, before);
}

/** Registers this installation as a device and waits for the signed-in frame. */
export async function registerDevice(page) {
  await page.locator("#device-name").waitFor({ timeout: 15_000 });
  await page.locator('form button[type="submit"]').click();
  await expectInShell(page);
}

export async function expectInShell(page) {
  await page.waitForURL((url) => url.pathname.startsWith("/chats"), { timeout: 30_000 });
  await page.locator("aside.shell-rail").waitFor({ timeout: 15_000 });
}

/**
 * Signs the page's user out and straight back in, in the same page without a reload: the code is
 * asked for while still signed in, so sign-out and sign-in follow each other within milliseconds
 * and the page's providers leave and join their channels of the same names at once.
 */
export async function signOutAndStraightIn(member) {
  const { email } = member.user;
  const before = mailFiles(env.mailDir);
  await member.page.evaluate(async (address) => {
    const { error } = await window.__quorvinTest.supabase.auth.signInWithOtp({
      email: address,
      options: { shouldCreateUser: false },
    });
    if (error) throw new Error(error.message);
  }, email);
  const mail = await waitForMail(env.mailDir, email, before);
  await member.page.evaluate(
    async ({ address, code }) => {
      const auth = window.__quorvinTest.supabase.auth;
      await auth.signOut({ scope: "local" });
      const { error } = await auth.verifyOtp({ email: address, token: code, type: "email" });
      if (error) throw new Error(error.message);
    },
    { address: email, code: mail.code },
  );
  await expectInShell(member.page);
}

/** Makes two members friends both ways and opens their direct conversation; gives its id. */
export async function directConversation(a, b) {
  await a.page.evaluate((id) => window.__quorvinTest.befriend(id), b.userId);
  await b.page.evaluate((id) => window.__quorvinTest.befriend(id), a.userId);
  return a.page.evaluate(async (id) => {
    const { data, error } = await window.__quorvinTest.supabase.rpc("create_dm", { target_user_id: id });
    if (error) throw new Error(error.message);
    return data;
  }, b.userId);
}

/** Opens the conversation page; a fresh device's backup offer is declined as a user would. */
export async function openConversationPage(member, convId) {
  await member.page.goto(`${env.baseUrl}/chats/${convId}`);
  await member.page.getByRole("textbox", { name: "Write a message…" }).waitFor({ timeout: 20_000 });
  // The offer sits over the composer's corner.
  const later = member.page.getByRole("button", { name: "Don't ask again" });
  const offered = await later.waitFor({ timeout: 5_000 }).then(
    () => true,
    () => false,
  );
  if (offered) await later.click();
}

/** A new user signed up and registered on a new installation: {page, user, userId, deviceId}. */
export async function newMember(open, tag) {
  const page = await open();
  const user = newUser(tag);
  await signUp(page, user);
  await registerDevice(page);
  const ids = await page.evaluate(async () => {
    const id = await window.__quorvinTest.identity();
    return { userId: id.userId, deviceId: id.deviceId };
  });
  return { page, user, ...ids };
}

export const storedAccessToken = () => {
  const key = Object.keys(window.localStorage).find((k) => k.startsWith("sb-") && k.endsWith("-auth-token"));
  return key ? JSON.parse(window.localStorage.getItem(key) ?? "{}").access_token : null;
};

export const storedSessionKey = () =>
  Object.keys(window.localStorage).find((k) => k.startsWith("sb-") && k.endsWith("-auth-token")) ?? null;

/** The backend's REST interface as the service (for checks behind the client's back). */
export async function serviceRest(path, init = {}) {
  assert(env.serviceKey, "SUPABASE_SERVICE_ROLE_KEY is not set");
  const res = await fetch(`${env.supabaseUrl}/rest/v1/${path}`, {
    ...init,
    headers: {
      apikey: env.serviceKey,
      authorization: `Bearer ${env.serviceKey}`,
      "content-type": "application/json",
      ...(init.headers ?? {}),
    },
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${init.method ?? "GET"} ${path}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

/** This installation's key of the conversation's active version, as hex (made on first use). */
export const activeKey = (page, convId) =>
  page.evaluate(async (id) => {
    const t = window.__quorvinTest;
    const key = await t.convKeys.getActiveConvKey(t.supabase, id, await t.identity());
    return t.hex(key.key);
  }, convId);
