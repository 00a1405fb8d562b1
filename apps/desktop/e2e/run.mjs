// Browser tests of sign-up, sign-in and session against the built page and a real local backend.
// Settings come from the environment (see tools/test/51-web-e2e.sh).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchChromium } from "./browser.mjs";
import { mailFiles, waitForMail } from "./mail.mjs";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const baseUrl = env("E2E_BASE_URL");
const supabaseUrl = env("SUPABASE_URL");
const anonKey = env("SUPABASE_ANON_KEY");
const inviteCode = env("QUORVIN_INVITE_CODE");
const mailDir = env("MAIL_DIR");
const artifacts = env("E2E_ARTIFACTS");
mkdirSync(artifacts, { recursive: true });

const results = [];
const runId = Date.now().toString(36);
let userCounter = 0;
function newUser() {
  userCounter += 1;
  const name = `e2e_${runId}_${userCounter}`;
  return { username: name, email: `${name}@example.com` };
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

/** Runs named steps in order; after a failure the remaining steps of the scenario are failed too. */
async function scenario(title, body) {
  const browser = await launchChromium();
  const page = await browser.context.newPage();
  const consoleErrors = [];
  page.on("pageerror", (err) => consoleErrors.push(String(err)));
  let broken = null;
  const step = async (name, fn) => {
    const full = `${title}: ${name}`;
    if (broken) {
      results.push({ name: full, ok: false, error: `not run after "${broken}" failed` });
      return;
    }
    try {
      await fn();
      results.push({ name: full, ok: true });
    } catch (err) {
      broken = name;
      results.push({ name: full, ok: false, error: err instanceof Error ? err.message : String(err) });
      await page.screenshot({ path: join(artifacts, `failed-${results.length}.png`) }).catch(() => undefined);
    }
  };
  try {
    await body(page, step);
  } finally {
    if (consoleErrors.length) console.log(`  page errors in "${title}": ${consoleErrors.join(" | ")}`);
    await browser.close();
  }
}

const field = (page, id) => page.locator(`#${id}`);

async function openAuth(page) {
  await page.goto(`${baseUrl}/auth`);
  await field(page, "email").waitFor({ timeout: 15_000 });
}

async function requestCode(page, { email, username, invite, mode }) {
  if (mode === "login") await page.getByRole("tab").nth(1).click();
  await field(page, "email").fill(email);
  if (mode !== "login") {
    await field(page, "username").fill(username);
    if (invite !== undefined) await field(page, "invite").fill(invite);
  }
  const before = mailFiles(mailDir);
  await page.locator('form button[type="submit"]').click();
  return before;
}

/** Enters the mailed code; `pasted` formats it as a user's paste would carry it ("Code: %s"). */
async function enterCode(page, email, before, pasted) {
  await page.getByRole("status").filter({ hasText: email }).waitFor({ timeout: 15_000 });
  const mail = await waitForMail(mailDir, email, before);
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
}

async function expectSignedInOnDevicePage(page, username) {
  await page.waitForURL((url) => url.pathname === "/device", { timeout: 15_000 });
  await page
    .getByTestId("signed-in-user")
    .filter({ hasText: `@${username}` })
    .waitFor({ timeout: 15_000 });
}

async function signOut(page) {
  await page.getByRole("button", { name: /^(Sign out|Abmelden)$/ }).click();
  await page.waitForURL((url) => url.pathname === "/auth", { timeout: 15_000 });
  await field(page, "email").waitFor();
}

const storedAccessToken = () => {
  const key = Object.keys(window.localStorage).find((k) => k.startsWith("sb-") && k.endsWith("-auth-token"));
  return key ? JSON.parse(window.localStorage.getItem(key) ?? "{}").access_token : null;
};

const storedSessionKey = () =>
  Object.keys(window.localStorage).find((k) => k.startsWith("sb-") && k.endsWith("-auth-token")) ?? null;

await scenario("account", async (page, step) => {
  const user = newUser();
  await step("the sign-up form starts with the seeded invite code", async () => {
    await openAuth(page);
    assert((await field(page, "invite").inputValue()) === inviteCode, "invite code field is not prefilled");
  });
  await step("signing up by e-mail code lands on device set-up", async () => {
    const before = await requestCode(page, { ...user, mode: "signup" });
    await enterCode(page, user.email, before, "%s");
    await expectSignedInOnDevicePage(page, user.username);
  });
  await step("a reload keeps the session", async () => {
    await page.reload();
    await expectSignedInOnDevicePage(page, user.username);
  });
  await step("the sign-in page and unknown paths send a signed-in user on", async () => {
    for (const path of ["/auth", "/foo", "/chats/abc"]) {
      await page.goto(`${baseUrl}${path}`);
      await expectSignedInOnDevicePage(page, user.username);
    }
  });
  await step("/admin is refused to a non-administrator", async () => {
    await page.goto(`${baseUrl}/admin`);
    await expectSignedInOnDevicePage(page, user.username);
    assert((await page.getByText("Administration").count()) === 0, "admin page shown");
  });
  await step("the theme choice persists across a reload", async () => {
    const dark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
    const was = await dark();
    await page.getByRole("button", { name: was ? "Light mode" : "Dark mode" }).click();
    assert((await dark()) === !was, "the toggle did not switch the theme");
    await page.reload();
    await expectSignedInOnDevicePage(page, user.username);
    assert((await dark()) === !was, "the theme did not survive the reload");
  });
  await step("the language chosen on device set-up sticks and goes to the profile", async () => {
    await page.getByRole("heading", { name: "Register this device" }).waitFor();
    await page.getByRole("button", { name: "DE", exact: true }).click();
    await page.getByRole("heading", { name: "Dieses Gerät registrieren" }).waitFor();
    const token = await page.evaluate(storedAccessToken);
    const deadline = Date.now() + 10_000;
    for (;;) {
      const res = await fetch(`${supabaseUrl}/rest/v1/profiles?select=locale&username=eq.${user.username}`, {
        headers: { apikey: anonKey, authorization: `Bearer ${token}` },
      });
      const rows = await res.json();
      if (rows[0]?.locale === "de") break;
      assert(Date.now() < deadline, `the profile's language stayed ${rows[0]?.locale}`);
      await new Promise((r) => setTimeout(r, 100));
    }
    await page.getByRole("heading", { name: "Dieses Gerät registrieren" }).waitFor();
    await page.reload();
    await page.getByRole("heading", { name: "Dieses Gerät registrieren" }).waitFor({ timeout: 15_000 });
    await page.getByRole("button", { name: "EN", exact: true }).click();
    await page.getByRole("heading", { name: "Register this device" }).waitFor();
  });
  await step("signing out returns to sign-in and removes the session", async () => {
    await signOut(page);
    assert((await page.evaluate(storedSessionKey)) === null, "the stored session is still there");
  });
  await step("signing in again with a pasted code that carries a label and a space", async () => {
    const before = await requestCode(page, { email: user.email, mode: "login" });
    await enterCode(page, user.email, before, "Code: %s");
    await expectSignedInOnDevicePage(page, user.username);
    await signOut(page);
  });
  await step("signing in by magic link, the tokens leaving the address bar", async () => {
    const before = await requestCode(page, { email: user.email, mode: "login" });
    const mail = await waitForMail(mailDir, user.email, before);
    assert(
      mail.link.includes(encodeURIComponent(`${baseUrl}/auth/callback`)),
      `link leads elsewhere: ${mail.link}`,
    );
    await page.goto(mail.link);
    await expectSignedInOnDevicePage(page, user.username);
    assert(!page.url().includes("access_token"), "the tokens stayed in the address bar");
  });
  await step("a revoked session returns to sign-in at the next start", async () => {
    const token = await page.evaluate(() => {
      const key = Object.keys(window.localStorage).find(
        (k) => k.startsWith("sb-") && k.endsWith("-auth-token"),
      );
      return key ? JSON.parse(window.localStorage.getItem(key) ?? "{}").access_token : null;
    });
    assert(token, "no stored access token");
    const res = await fetch(`${supabaseUrl}/auth/v1/logout?scope=global`, {
      method: "POST",
      headers: { apikey: anonKey, authorization: `Bearer ${token}` },
    });
    assert(res.status === 204 || res.ok, `logout answered ${res.status}`);
    await page.reload();
    await page.waitForURL((url) => url.pathname === "/auth", { timeout: 15_000 });
    await field(page, "email").waitFor();
    assert((await page.evaluate(storedSessionKey)) === null, "the revoked session is still stored");
  });
});

await scenario("sign-in page", async (page, step) => {
  await step("screenshots in both themes", async () => {
    for (const theme of ["light", "dark"]) {
      await page.goto(`${baseUrl}/auth`);
      await page.evaluate((t) => window.localStorage.setItem("velmarin.theme", t), theme);
      await page.reload();
      await field(page, "email").waitFor();
      const dark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
      assert(dark === (theme === "dark"), `the ${theme} theme is not applied`);
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(artifacts, `sign-in-${theme}.png`), fullPage: true });
    }
  });
  await step("a wrong invite code shows the localised text (English)", async () => {
    await openAuth(page);
    await requestCode(page, { ...newUser(), invite: "NOPE-NOPE-000", mode: "signup" });
    await page.getByRole("alert").filter({ hasText: "Invite code not found." }).waitFor({ timeout: 15_000 });
  });
  await step("the language choice persists across a reload", async () => {
    await page.getByRole("button", { name: "DE", exact: true }).click();
    await page.getByRole("heading", { name: "Account erstellen" }).waitFor();
    await page.reload();
    await page.getByRole("heading", { name: "Account erstellen" }).waitFor({ timeout: 15_000 });
    const stored = await page.evaluate(() => window.localStorage.getItem("quorvin.locale"));
    assert(stored === "de", `stored language is ${stored}`);
  });
  await step("a wrong invite code shows the localised text (German)", async () => {
    await requestCode(page, { ...newUser(), invite: "NOPE-NOPE-000", mode: "signup" });
    await page
      .getByRole("alert")
      .filter({ hasText: "Einladungscode nicht gefunden." })
      .waitFor({ timeout: 15_000 });
  });
  await step("a render failure shows the waiting view, then the page recovers", async () => {
    await page.evaluate(() => window.sessionStorage.setItem("quorvin.test.render_fault", "auth"));
    await page.reload();
    await page.getByRole("status").filter({ hasText: "Einen Moment bitte" }).waitFor({ timeout: 15_000 });
    await page.evaluate(() => window.sessionStorage.removeItem("quorvin.test.render_fault"));
    await field(page, "email").waitFor({ timeout: 10_000 });
  });
  await step("a missing invite code shows the localised text", async () => {
    await requestCode(page, { ...newUser(), invite: "", mode: "signup" });
    await page
      .getByRole("alert")
      .filter({ hasText: "Einladungscode ist erforderlich." })
      .waitFor({ timeout: 15_000 });
  });
});

let failed = 0;
for (const r of results) {
  if (r.ok) console.log(`  ok    ${r.name}`);
  else {
    failed += 1;
    console.log(`  FAIL  ${r.name}: ${r.error}`);
  }
}
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
