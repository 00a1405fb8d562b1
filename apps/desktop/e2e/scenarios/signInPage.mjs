// The sign-in page on its own: both themes, localised refusals, the language choice and a render
// failure that heals.
import { join } from "node:path";
import { assert, env, field, newUser, openAuth, requestCode, scenario } from "../harness.mjs";

export default () =>
  scenario("sign-in page", async (step, open) => {
    const page = await open();
    await step("screenshots in both themes", async () => {
      for (const theme of ["light", "dark"]) {
        await page.goto(`${env.baseUrl}/auth`);
        await page.evaluate((t) => window.localStorage.setItem("velmarin.theme", t), theme);
        await page.reload();
        await field(page, "email").waitFor();
        const dark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
        assert(dark === (theme === "dark"), `the ${theme} theme is not applied`);
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: join(env.artifacts, `sign-in-${theme}.png`), fullPage: true });
      }
    });
    await step("a wrong invite code shows the localised text (English)", async () => {
      await openAuth(page);
      await requestCode(page, { ...newUser(), invite: "NOPE-NOPE-000", mode: "signup" });
      await page
        .getByRole("alert")
        .filter({ hasText: "Invite code not found." })
        .waitFor({ timeout: 15_000 });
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
