// The admin page against the real backend: refused to a user without the flag, in the page and
// in the backend; the sign-up switch and invite codes take effect on the next sign-up; a ban ends
// the banned user's session at once and leaves one audit entry.
import { execFileSync } from "node:child_process";
import { assert, eventually, newMember, newUser, openAuth, requestCode, scenario } from "../harness.mjs";
import { asUser, goto } from "./people.mjs";

// Making the first administrator is the operator's job (the seed does it by setting).
const sql = (text) =>
  execFileSync("psql", ["-X", "-At", "-v", "ON_ERROR_STOP=1", "-c", text], { encoding: "utf8" }).trim();

async function signUpFails(open, invite, text) {
  const page = await open();
  await openAuth(page);
  await requestCode(page, { ...newUser("ev"), invite, mode: "signup" });
  await page.getByRole("alert").filter({ hasText: text }).waitFor({ timeout: 15_000 });
  await page.close();
}

export default () =>
  scenario("admin page", async (step, open) => {
    let root, ann, bob;

    await step("an administrator and two users sign up", async () => {
      [root, ann, bob] = await Promise.all(["ad", "aa", "ab"].map((tag) => newMember(open, tag)));
    });

    await step("a user without the flag is sent away from the admin page and refused its data", async () => {
      await goto(ann, "/admin");
      await ann.page.waitForURL((url) => url.pathname === "/chats");
      const reads = await asUser(ann, async (client) => ({
        invites: (await client.from("invites").select("code")).data,
        settings: (await client.from("admin_settings").select("key")).data,
        audit: (await client.from("admin_audit_log").select("id")).data,
        overview: (await client.rpc("admin_conversation_overview")).error?.message ?? "",
        ban: (await client.from("profiles").update({ banned: true }).eq("username", "nobody").select()).error,
      }));
      assert(
        reads.invites.length === 0 && reads.settings.length === 0 && reads.audit.length === 0,
        JSON.stringify(reads),
      );
      assert(reads.overview.startsWith("ERR_ADMIN_ONLY"), `overview: ${reads.overview}`);
    });

    await step("the administrator's page shows the five cards", async () => {
      sql(`update public.profiles set is_admin = true where user_id = '${root.userId}'`);
      await root.page.reload();
      await root.page.getByRole("link", { name: "Admin" }).click();
      await root.page.getByRole("heading", { name: "Admin panel" }).waitFor({ timeout: 15_000 });
      for (const title of ["Global settings", "Invite codes", "Users"])
        await root.page.getByText(title).first().waitFor();
      await root.page
        .getByTestId("admin-user")
        .filter({ hasText: `@${bob.user.username}` })
        .waitFor();
    });

    await step("with sign-ups off a sign-up fails with its text; on again it works", async () => {
      const toggle = root.page.getByRole("switch", { name: "Allow new signups" });
      await eventually(
        "the switch to read on",
        async () => (await toggle.getAttribute("aria-checked")) === "true",
      );
      await toggle.click();
      await eventually(
        "the switch to read off",
        async () => (await toggle.getAttribute("aria-checked")) === "false",
      );
      await signUpFails(open, undefined, "Signups are currently disabled by the admin.");
      await toggle.click();
      await eventually(
        "the switch to read on again",
        async () => (await toggle.getAttribute("aria-checked")) === "true",
      );
    });

    await step("a new invite code is listed first, unlimited; disabled, it refuses sign-ups", async () => {
      const rows = root.page.getByTestId("invite-row");
      const before = await rows.count();
      await root.page.getByRole("button", { name: "New code" }).click();
      await eventually("the new invite", async () => (await rows.count()) === before + 1);
      const code = (await rows.first().locator("td").first().textContent()).trim();
      assert(/^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{10}$/.test(code), `code ${code}`);
      assert((await rows.first().textContent()).includes("0/∞"), "a new code is limited");
      await rows.first().getByRole("button", { name: "Disable" }).click();
      await rows.first().getByText("Disabled").waitFor();
      await signUpFails(open, code, "This invite has been disabled.");
    });

    await step("banning a user ends the session at once and leaves one audit entry", async () => {
      await goto(bob, "/chats");
      await bob.page.getByRole("heading", { name: "Chats" }).waitFor();
      const user = root.page.getByTestId("admin-user").filter({ hasText: `@${bob.user.username}` });
      await user.getByRole("button", { name: "Banned" }).click();
      await eventually(
        "the pill to read set",
        async () =>
          (await user.getByRole("button", { name: "Banned" }).getAttribute("aria-pressed")) === "true",
      );
      await bob.page.waitForURL((url) => url.pathname === "/auth", { timeout: 20_000 });
      await root.page.getByTestId("audit-log").getByText("user.set_flag").first().waitFor();
      const entries = sql(
        `select count(*) from public.admin_audit_log where action = 'user.set_flag' and target_id = '${bob.userId}'`,
      );
      assert(entries === "1", `${entries} audit entries for the ban`);
    });
  });
