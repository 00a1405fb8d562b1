// This installation as a device: registration, the signed-in frame and its rail, and the lookup
// that sends a user back to device set-up when the device is gone.
import { assert, expectInShell, newUser, scenario, serviceRest, signUp } from "../harness.mjs";

const localKeys = () => Object.keys(window.localStorage).sort();

export default () =>
  scenario("device", async (step, open) => {
    const page = await open();
    const user = newUser("dev");
    let ids;
    await step("a new user's device set-up speaks the user's language and proposes a name", async () => {
      await signUp(page, user);
      await page.getByRole("heading", { name: "Register this device" }).waitFor();
      const name = await page.locator("#device-name").inputValue();
      assert(name === `${user.username} Desktop`, `proposed name ${name}`);
      await page.getByText("Platform: linux").waitFor();
      await page.getByText("In the browser the private key is kept unencrypted").waitFor();
      assert((await page.locator("#device-name").getAttribute("maxlength")) === "64", "no length limit");
    });
    await step("registering lands in the signed-in frame with the rail and the backup prompt", async () => {
      await page.locator("#device-name").fill("Office laptop");
      await page.getByRole("button", { name: "Register device" }).click();
      await expectInShell(page);
      const rail = page.getByRole("complementary", { name: "Primary navigation" });
      await rail.getByRole("link", { name: "Chats" }).waitFor();
      const links = await rail
        .getByRole("link")
        .evaluateAll((els) => els.map((e) => e.getAttribute("title")));
      assert(
        JSON.stringify(links) === JSON.stringify(["Chats", "Friends", "Settings"]),
        `rail links ${links}`,
      );
      assert(
        (await rail.getByRole("link", { name: "Chats" }).getAttribute("aria-current")) === "page",
        "Chats is not active",
      );
      await page.getByText("Create a device backup now").waitFor();
      ids = await page.evaluate(async () => {
        const id = await window.__quorvinTest.identity();
        return { userId: id.userId, deviceId: id.deviceId };
      });
    });
    await step("the device row holds the public half of the key kept here", async () => {
      const rows = await serviceRest(`devices?select=name,platform,public_key&id=eq.${ids.deviceId}`);
      assert(
        rows.length === 1 && rows[0].name === "Office laptop" && rows[0].platform === "linux",
        JSON.stringify(rows),
      );
      const derived = await page.evaluate(async () => {
        const t = window.__quorvinTest;
        return t.hex(t.publicKeyOf((await t.identity()).privateKey));
      });
      assert(rows[0].public_key === `\\x${derived}`, `row ${rows[0].public_key}, key here ${derived}`);
      const keys = await page.evaluate(localKeys);
      assert(keys.includes(`quorvin.device_id.${ids.userId}`), "no current device id");
      assert(
        keys.includes(`quorvin.secret:quorvin.priv.${ids.userId}.${ids.deviceId}`),
        "no private key entry",
      );
    });
    await step("closing the prompt with its icon hides it until the next registration", async () => {
      await page.getByRole("button", { name: "Later" }).click();
      await page.reload();
      await expectInShell(page);
      assert((await page.getByText("Create a device backup now").count()) === 0, "the prompt came back");
    });
    await step("the rail leads to the pages and switches the theme", async () => {
      const rail = page.getByRole("complementary", { name: "Primary navigation" });
      await rail.getByRole("link", { name: "Settings" }).click();
      await page.getByRole("heading", { name: "Settings" }).waitFor();
      const dark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
      const was = await dark();
      await rail.getByRole("button", { name: was ? "Light mode" : "Dark mode" }).click();
      assert((await dark()) === !was, "the theme did not switch");
      await rail.getByRole("button", { name: was ? "Dark mode" : "Light mode" }).waitFor();
    });
    await step("a device removed on the backend sends the user back to device set-up", async () => {
      await serviceRest(`devices?id=eq.${ids.deviceId}`, { method: "DELETE" });
      await page.reload();
      await page.waitForURL((url) => url.pathname === "/device", { timeout: 20_000 });
    });
    await step("a device without its private key here is not this installation's", async () => {
      await page.locator("#device-name").fill("Second try");
      await page.getByRole("button", { name: "Register device" }).click();
      await expectInShell(page);
      await page.evaluate(() => {
        for (const key of Object.keys(window.localStorage)) {
          if (key.startsWith("quorvin.secret:")) window.localStorage.removeItem(key);
        }
      });
      await page.reload();
      await page.waitForURL((url) => url.pathname === "/device", { timeout: 20_000 });
    });
    await step("signing out from the rail ends at sign-in", async () => {
      await page.locator("#device-name").fill("Third");
      await page.getByRole("button", { name: "Register device" }).click();
      await expectInShell(page);
      await page.getByRole("button", { name: "Sign out" }).click();
      await page.waitForURL((url) => url.pathname === "/auth", { timeout: 15_000 });
    });
  });
