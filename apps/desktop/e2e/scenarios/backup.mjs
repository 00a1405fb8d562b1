// Backup and restore: a backup made on one installation restores on a fresh one, which then
// reads the same conversation key, takes up the history as read and, with the signing key the
// backup carries, approves the user's next device; a wrong passphrase and another account's backup
// are refused and store nothing.
import {
  activeKey,
  assert,
  eventually,
  expectInShell,
  newMember,
  newUser,
  registerDevice,
  scenario,
  signIn,
  signUp,
} from "../harness.mjs";

const passphrase = "orange tulip 42";

const secretsStored = () =>
  Object.keys(window.localStorage).filter(
    (k) => k.startsWith("quorvin.secret:") || k.startsWith("quorvin.device_id."),
  );

async function makeBackups(page) {
  await page.getByRole("link", { name: "Settings" }).click();
  await page.getByRole("button", { name: "Create backup" }).click();
  const dialog = page.getByRole("dialog", { name: "Create device backup" });
  await dialog.locator("#backup-passphrase").fill(passphrase);
  await dialog.locator("#backup-passphrase-confirm").fill(`${passphrase}x`);
  await dialog.getByText("Passphrases do not match.").waitFor();
  assert(
    await dialog.getByRole("button", { name: "Create backup" }).isDisabled(),
    "generate enabled on a mismatch",
  );
  await dialog.locator("#backup-passphrase-confirm").fill(passphrase);
  await dialog.getByRole("button", { name: "Create backup" }).click();
  await dialog.locator("#backup-passphrase-string").waitFor({ timeout: 60_000 });
  const backups = {
    passphrase: await dialog.locator("#backup-passphrase-string").inputValue(),
    recovery: await dialog.locator("#backup-recovery-string").inputValue(),
    code: (await dialog.getByTestId("recovery-code").textContent()).trim(),
  };
  const download = page.waitForEvent("download");
  await dialog.getByRole("button", { name: "Save as file (everything)" }).click();
  const file = await download;
  assert(file.suggestedFilename().startsWith("quorvin-device-backup-"), file.suggestedFilename());
  await dialog.getByRole("button", { name: "Done" }).click();
  return backups;
}

async function restore(page, backup, secret, { recovery = false } = {}) {
  await page.getByRole("tab", { name: "Restore backup" }).click();
  await page.locator("#restore-backup").fill(`  ${backup}\n`);
  if (recovery)
    await page.getByRole("button", { name: "Forgot the passphrase? Use the recovery code" }).click();
  await page.locator("#restore-secret").fill(secret);
  await page.getByRole("button", { name: "Restore device" }).click();
}

async function expectRefused(page, text) {
  await page.getByRole("alert").filter({ hasText: text }).waitFor({ timeout: 60_000 });
  const stored = await page.evaluate(secretsStored);
  assert(stored.length === 0, `stored after a refusal: ${stored}`);
}

export default () =>
  scenario("backup", async (step, open) => {
    let owner, convId, key, backups, talk;
    await step("a backup is made on the first installation", async () => {
      owner = await newMember(open, "bk");
      convId = await owner.page.evaluate(() => window.__quorvinTest.createGroup("notes", []));
      // A friend's messages in a group, all from before the restore.
      const friend = await newMember(open, "bf");
      await owner.page.evaluate((id) => window.__quorvinTest.befriend(id), friend.userId);
      await friend.page.evaluate((id) => window.__quorvinTest.befriend(id), owner.userId);
      talk = await owner.page.evaluate((id) => window.__quorvinTest.createGroup("talk", [id]), friend.userId);
      await friend.page.evaluate((id) => window.__quorvinTest.sendTexts(id, ["one", "two", "three"]), talk);
      key = await activeKey(owner.page, convId);
      backups = await makeBackups(owner.page);
      assert(backups.passphrase.startsWith("quorvin-backup-v1."), backups.passphrase.slice(0, 20));
      assert(/^[A-HJ-NP-Z2-9]{6}(-[A-HJ-NP-Z2-9]{6}){3}$/.test(backups.code), backups.code);
    });
    await step("a wrong passphrase is refused on a fresh installation and stores nothing", async () => {
      const page = await open();
      await signIn(page, owner.user);
      await restore(page, backups.passphrase, `${passphrase}!`);
      await expectRefused(page, "Wrong passphrase or corrupt backup");
      owner.fresh = page;
    });
    await step("the right passphrase makes it the old device, reading the same conversation", async () => {
      const page = owner.fresh;
      await page.locator("#restore-secret").fill(passphrase);
      await page.getByRole("button", { name: "Restore device" }).click();
      await expectInShell(page);
      const id = await page.evaluate(async () => (await window.__quorvinTest.identity()).deviceId);
      assert(id === owner.deviceId, `restored device ${id}, backed up ${owner.deviceId}`);
      assert((await activeKey(page, convId)) === key, "the restored device reads another key");
      // The history the old device read is not new on the restored one.
      await page.locator(`a[href="/chats/${talk}"]`).waitFor({ timeout: 20_000 });
      await eventually(
        "no unread count after the restore",
        async () =>
          (await page.locator('a[href="/chats"]').getByTestId("rail-badge").count()) === 0 &&
          (await page.getByLabel(/^Unread: /).count()) === 0,
        10_000,
      );
    });
    await step("the restored device approves the user's next device, which then reads along", async () => {
      const page = await open();
      await signIn(page, owner.user);
      await registerDevice(page);
      const prompt = owner.fresh.getByRole("alertdialog", { name: "A new device wants to read your chats" });
      await prompt.getByRole("button", { name: "Approve" }).click({ timeout: 30_000 });
      const held = () =>
        page.evaluate(async (id) => {
          const t = window.__quorvinTest;
          const me = await t.identity();
          const k = await t.convKeys.getConvKeyForVersion(t.supabase, id, me.deviceId, me.privateKey, 1);
          return k ? t.hex(k.key) : null;
        }, convId);
      assert((await eventually("the key on the approved device", held, 30_000)) === key, "another key");
    });
    await step("the recovery backup restores with the code typed in lower case without dashes", async () => {
      const page = await open();
      await signIn(page, owner.user);
      await restore(page, backups.recovery, backups.code.toLowerCase().replace(/-/g, ""), { recovery: true });
      await expectInShell(page);
      assert((await activeKey(page, convId)) === key, "the recovered device reads another key");
    });
    await step("another account's backup is refused and stores nothing", async () => {
      const page = await open();
      await signUp(page, newUser("bo"));
      await restore(page, backups.passphrase, passphrase);
      await expectRefused(page, "Backup is for a different account — sign in as the owner before restoring.");
    });
  });
