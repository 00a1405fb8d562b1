// The settings page in the browser: language, privacy, the notification sound, the avatar (crop,
// upload, replace, remove) and start with the system (the desktop program's alone).
import { assert, eventually, newMember, scenario, serviceRest } from "../harness.mjs";

/** A PNG of w×h whose left half is red and right half blue, drawn by the page. */
async function halvesPng(page, w, h) {
  const url = await page.evaluate(
    ([width, height]) => {
      const c = document.createElement("canvas");
      c.width = width;
      c.height = height;
      const g = c.getContext("2d");
      g.fillStyle = "#ff0000";
      g.fillRect(0, 0, width / 2, height);
      g.fillStyle = "#0000ff";
      g.fillRect(width / 2, 0, width / 2, height);
      return c.toDataURL("image/png");
    },
    [w, h],
  );
  return Buffer.from(url.split(",")[1], "base64");
}

/** A WAV of n bytes: a header and silence. */
function wav(n) {
  const b = Buffer.alloc(n);
  b.write("RIFF", 0);
  b.writeUInt32LE(n - 8, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(8000, 24);
  b.writeUInt32LE(16000, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(n - 44, 40);
  return b;
}

const profileOf = async (userId) =>
  (await serviceRest(`profiles?select=locale,show_read_receipts,avatar_url&user_id=eq.${userId}`))[0];

export default () =>
  scenario("settings", async (step, open) => {
    let me;
    await step("the page shows the account and this device", async () => {
      me = await newMember(open, "st");
      await me.page.getByRole("link", { name: "Settings" }).click();
      await me.page.getByRole("heading", { name: "Settings" }).waitFor();
      for (const title of [
        "Account",
        "Start",
        "Appearance",
        "Privacy",
        "Notifications",
        "Devices",
        "Danger zone",
      ]) {
        await me.page.getByRole("heading", { name: title, exact: true }).waitFor();
      }
      await me.page.getByText(me.deviceId).waitFor();
      await me.page.getByText(me.user.username, { exact: true }).first().waitFor();
    });
    await step(
      "switching to Deutsch changes the page at once and stores the profile's language",
      async () => {
        await me.page.getByRole("button", { name: "Deutsch" }).click();
        await me.page.getByRole("heading", { name: "Einstellungen" }).waitFor();
        await eventually(
          "locale de on the profile",
          async () => (await profileOf(me.userId)).locale === "de",
        );
        await me.page.reload();
        await me.page.getByRole("heading", { name: "Einstellungen" }).waitFor({ timeout: 20_000 });
        await me.page.getByRole("button", { name: "English" }).click();
        await me.page.getByRole("heading", { name: "Settings" }).waitFor();
      },
    );
    await step("the read-receipt switch writes the profile and shows the stored value", async () => {
      const toggle = me.page.getByRole("checkbox", { name: /Show read receipts/ });
      const was = await toggle.isChecked();
      await me.page.getByText("Show read receipts", { exact: true }).click();
      await eventually(
        "the profile changed",
        async () => (await profileOf(me.userId)).show_read_receipts === !was,
      );
      await eventually("the switch follows", async () => (await toggle.isChecked()) === !was);
    });
    await step("a custom notification sound is kept, refused when too large, and reset", async () => {
      const input = me.page.getByTestId("notif-sound-file");
      await input.setInputFiles({ name: "ding.wav", mimeType: "audio/wav", buffer: wav(524_288) });
      await me.page.getByTestId("notif-sound-status").filter({ hasText: "ding.wav · 0.50 MB" }).waitFor();
      await me.page.getByRole("button", { name: "Preview" }).click();
      await input.setInputFiles({ name: "big.wav", mimeType: "audio/wav", buffer: wav(1_048_577) });
      await me.page.getByRole("alert").filter({ hasText: "File too large (max 1 MB)." }).waitFor();
      await me.page.reload();
      await me.page
        .getByTestId("notif-sound-status")
        .filter({ hasText: "ding.wav · 0.50 MB" })
        .waitFor({ timeout: 20_000 });
      await me.page.getByRole("button", { name: "Reset" }).click();
      await me.page
        .getByTestId("notif-sound-status")
        .filter({ hasText: "Default (two-tone chime)" })
        .waitFor();
    });
    let firstUrl;
    await step("an avatar becomes the 512-pixel WebP square of the image's centre", async () => {
      await me.page.getByTestId("avatar-file").setInputFiles({
        name: "wide.png",
        mimeType: "image/png",
        buffer: await halvesPng(me.page, 2000, 1000),
      });
      firstUrl = await eventually(
        "the avatar on the profile",
        async () => (await profileOf(me.userId)).avatar_url,
      );
      assert(firstUrl.includes("/object/public/profile-avatars/") && firstUrl.endsWith(".webp"), firstUrl);
      const image = await me.page.evaluate(async (url) => {
        const res = await fetch(url);
        const bitmap = await createImageBitmap(await res.blob());
        const c = new OffscreenCanvas(bitmap.width, bitmap.height);
        const g = c.getContext("2d");
        g.drawImage(bitmap, 0, 0);
        const at = (x) => Array.from(g.getImageData(x, 256, 1, 1).data.slice(0, 3));
        return {
          type: res.headers.get("content-type"),
          w: bitmap.width,
          h: bitmap.height,
          left: at(100),
          right: at(412),
        };
      }, firstUrl);
      assert(image.type === "image/webp" && image.w === 512 && image.h === 512, JSON.stringify(image));
      assert(image.left[0] > 200 && image.left[2] < 50, `left is not red: ${image.left}`);
      assert(image.right[2] > 200 && image.right[0] < 50, `right is not blue: ${image.right}`);
      await me.page.getByRole("button", { name: "Change" }).waitFor();
    });
    await step("a small image is not enlarged, and replacing deletes the earlier object", async () => {
      await me.page.getByTestId("avatar-file").setInputFiles({
        name: "small.png",
        mimeType: "image/png",
        buffer: await halvesPng(me.page, 300, 200),
      });
      const url = await eventually("the new avatar", async () => {
        const now = (await profileOf(me.userId)).avatar_url;
        return now && now !== firstUrl ? now : null;
      });
      const side = await me.page.evaluate(
        async (u) => (await createImageBitmap(await (await fetch(u)).blob())).width,
        url,
      );
      assert(side === 200, `the small image became ${side} px`);
      await eventually("the earlier object gone", async () => (await fetch(firstUrl)).status >= 400);
      firstUrl = url;
    });
    await step("a PDF is refused, and removing leaves the letter avatar", async () => {
      await me.page
        .getByTestId("avatar-file")
        .setInputFiles({ name: "a.pdf", mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4") });
      await me.page.getByRole("alert").filter({ hasText: "Only image files are accepted." }).waitFor();
      await me.page.getByRole("button", { name: "Remove" }).click();
      await eventually(
        "no avatar on the profile",
        async () => (await profileOf(me.userId)).avatar_url === null,
      );
      await me.page.getByRole("button", { name: "Upload" }).first().waitFor();
      await eventually("the object gone", async () => (await fetch(firstUrl)).status >= 400);
    });
    await step("start with the system is off in a browser and says why it cannot be switched", async () => {
      const toggle = me.page.getByRole("checkbox", { name: /Start with the system/ });
      await eventually("the switch ready", async () => !(await toggle.isDisabled()));
      assert(!(await toggle.isChecked()), "on in a browser");
      await me.page.getByText("Start with the system", { exact: true }).click();
      await me.page
        .getByRole("alert")
        .filter({ hasText: "Only the desktop program can start with the system." })
        .waitFor();
      assert(!(await toggle.isChecked()), "switched on in a browser");
    });
  });
