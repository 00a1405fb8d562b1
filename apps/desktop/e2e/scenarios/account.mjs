// Sign-up, sign-in, session and language on device set-up, against the real backend.
import {
  assert,
  enterCode,
  env,
  expectOnDevicePage,
  field,
  newUser,
  openAuth,
  requestCode,
  scenario,
  storedAccessToken,
  storedSessionKey,
} from "../harness.mjs";
import { waitForMail } from "../mail.mjs";

async function signOut(page) {
  await page.getByRole("button", { name: /^(Sign out|Abmelden)$/ }).click();
  await page.waitForURL((url) => url.pathname === "/auth", { timeout: 15_000 });
  await field(page, "email").waitFor();
}

export default () =>
  scenario("account", async (step, open) => {
    const page = await open();
    const user = newUser();
    await step("the sign-up form starts with the seeded invite code", async () => {
      await openAuth(page);
      assert(
        (await field(page, "invite").inputValue()) === env.inviteCode,
        "invite code field is not prefilled",
      );
    });
    await step("signing up by e-mail code lands on device set-up", async () => {
      const before = await requestCode(page, { ...user, mode: "signup" });
      await enterCode(page, user.email, before, "%s");
      await expectOnDevicePage(page, user.username);
    });
    await step("a reload keeps the session", async () => {
      await page.reload();
      await expectOnDevicePage(page, user.username);
    });
    await step("the sign-in page and unknown paths send a signed-in user on", async () => {
      for (const path of ["/auth", "/foo", "/chats/abc"]) {
        await page.goto(`${env.baseUrl}${path}`);
        await expectOnDevicePage(page, user.username);
      }
    });
    await step("/admin is refused to a non-administrator", async () => {
      await page.goto(`${env.baseUrl}/admin`);
      await expectOnDevicePage(page, user.username);
      assert((await page.getByText("Administration").count()) === 0, "admin page shown");
    });
    await step("the theme choice persists across a reload", async () => {
      const dark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
      const was = await dark();
      await page.getByRole("button", { name: was ? "Light mode" : "Dark mode" }).click();
      assert((await dark()) === !was, "the toggle did not switch the theme");
      await page.reload();
      await expectOnDevicePage(page, user.username);
      assert((await dark()) === !was, "the theme did not survive the reload");
    });
    await step("the language chosen on device set-up sticks and goes to the profile", async () => {
      await page.getByRole("heading", { name: "Register this device" }).waitFor();
      await page.getByRole("button", { name: "DE", exact: true }).click();
      await page.getByRole("heading", { name: "Dieses Gerät registrieren" }).waitFor();
      const token = await page.evaluate(storedAccessToken);
      const deadline = Date.now() + 10_000;
      for (;;) {
        const res = await fetch(
          `${env.supabaseUrl}/rest/v1/profiles?select=locale&username=eq.${user.username}`,
          {
            headers: { apikey: env.anonKey, authorization: `Bearer ${token}` },
          },
        );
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
      await expectOnDevicePage(page, user.username);
      await signOut(page);
    });
    await step("signing in by magic link, the tokens leaving the address bar", async () => {
      const before = await requestCode(page, { email: user.email, mode: "login" });
      const mail = await waitForMail(env.mailDir, user.email, before);
      assert(
        mail.link.includes(encodeURIComponent(`${env.baseUrl}/auth/callback`)),
        `link leads elsewhere: ${mail.link}`,
      );
      await page.goto(mail.link);
      await expectOnDevicePage(page, user.username);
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
      const res = await fetch(`${env.supabaseUrl}/auth/v1/logout?scope=global`, {
        method: "POST",
        headers: { apikey: env.anonKey, authorization: `Bearer ${token}` },
      });
      assert(res.status === 204 || res.ok, `logout answered ${res.status}`);
      await page.reload();
      await page.waitForURL((url) => url.pathname === "/auth", { timeout: 15_000 });
      await field(page, "email").waitFor();
      assert((await page.evaluate(storedSessionKey)) === null, "the revoked session is still stored");
    });
  });
