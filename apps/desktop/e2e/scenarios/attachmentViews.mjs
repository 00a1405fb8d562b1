// Attachments through the conversation page between two real clients: files chosen with the
// composer's attach button go up sealed with progress (a large photo shrunk to WebP first, a file
// over the limit refused with its text), and the other client sees the image's thumbnail and
// lightbox, plays the video, previews and saves the PDF and saves the file under its generated
// name, each with the sender's bytes. Voice notes are recorded from Chromium's fake microphone,
// one sent by hand and one stopped by the recorder itself at the minute.
import { createHash } from "node:crypto";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  assert,
  env,
  eventually,
  directConversation,
  newMember,
  openConversationPage,
  scenario,
} from "../harness.mjs";

const limit = 10_485_760;
const composer = (page) => page.getByRole("textbox", { name: "Write a message…" });
const bubble = (page, text) =>
  page.locator("[data-message-id]").filter({ has: page.locator("p", { hasText: text }) });
const attachmentOf = (scope, type) => scope.locator(`[data-attachment-type="${type}"]`);

/** Chooses files through the attach button, as a user does in the file dialog. */
async function attach(page, files) {
  const [chooser] = await Promise.all([
    page.waitForEvent("filechooser", { timeout: 10_000 }),
    page.getByRole("button", { name: "Attach file" }).click(),
  ]);
  await chooser.setFiles(files);
}

/** A file of zeros on disk: large files go to the dialog by path, not through the protocol. */
function zerosFile(name, size) {
  const path = join(env.artifacts, name);
  writeFileSync(path, Buffer.alloc(size));
  return path;
}

/** The SHA-256 of what a blob URL of the page holds. */
const blobDigest = (locator, attribute) =>
  locator.evaluate(async (element, name) => {
    const bytes = await (await fetch(element.getAttribute(name))).arrayBuffer();
    const hash = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
    return Array.from(hash, (b) => b.toString(16).padStart(2, "0")).join("");
  }, attribute);

/**
 * A PNG with a gradient; with noise it is photo-like and well above the size at which photos are
 * compressed, without it small enough to be sent as it is.
 */
const gradientPng = (page, width, height, noise) =>
  page.evaluate(
    async ([w, h, noisy]) => {
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext("2d");
      const image = g.createImageData(w, h);
      let seed = 7;
      for (let i = 0; i < image.data.length; i += 4) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        const x = (i / 4) % w;
        image.data[i] = (x * 255) / w;
        image.data[i + 1] = noisy ? seed & 0xff : 90;
        image.data[i + 2] = noisy ? (seed >> 8) & 0xff : 160;
        image.data[i + 3] = 255;
      }
      g.putImageData(image, 0, 0);
      const blob = await new Promise((r) => canvas.toBlob(r, "image/png"));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let s = "";
      for (let i = 0; i < bytes.length; i += 0x8000)
        s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(s);
    },
    [width, height, noise],
  );

/** A second of moving picture recorded by the page's own media recorder (WebM). */
const recordedVideo = (page) =>
  page.evaluate(async () => {
    const canvas = document.createElement("canvas");
    canvas.width = 160;
    canvas.height = 120;
    const g = canvas.getContext("2d");
    const stream = canvas.captureStream(15);
    const recorder = new MediaRecorder(stream, { mimeType: "video/webm" });
    const chunks = [];
    recorder.ondataavailable = (e) => e.data.size > 0 && chunks.push(e.data);
    let frame = 0;
    const draw = setInterval(() => {
      frame += 1;
      g.fillStyle = `hsl(${(frame * 20) % 360} 80% 50%)`;
      g.fillRect(0, 0, 160, 120);
    }, 60);
    const stopped = new Promise((r) => (recorder.onstop = r));
    recorder.start();
    await new Promise((r) => setTimeout(r, 1200));
    recorder.stop();
    await stopped;
    clearInterval(draw);
    const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  });

/** Notes whether the upload progress line was ever shown, from now on. */
const watchProgress = (page) =>
  page.evaluate(() => {
    window.__sawUploadProgress = false;
    const observer = new MutationObserver(() => {
      if (document.querySelector("[data-upload-progress] [role=progressbar]")) {
        window.__sawUploadProgress = true;
        observer.disconnect();
      }
    });
    observer.observe(document.body, { subtree: true, childList: true });
  });

/** Saves through a click and gives the suggested name and the saved bytes. */
async function download(page, click) {
  const [saved] = await Promise.all([page.waitForEvent("download", { timeout: 15_000 }), click()]);
  return { name: saved.suggestedFilename(), bytes: readFileSync(await saved.path()) };
}

export default () =>
  scenario("attachments on the conversation page", async (step, open) => {
    let a, b, dm;
    const run = Date.now().toString(36);
    const csv = Buffer.from(`name,count\nalpha ${run},1\nbeta,2\n`);
    const pdf = Buffer.from(
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj " +
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n",
    );
    const filesText = `four files ${run}`;
    let longNoteStarted = 0;

    await step("two friends on their conversation page", async () => {
      a = await newMember(open, "va");
      b = await newMember(open, "vb");
      dm = await directConversation(a, b);
      await openConversationPage(a, dm);
      await openConversationPage(b, dm);
    });

    await step("a recording left running starts counting down from the minute", async () => {
      await b.page.getByRole("button", { name: "Record voice message" }).click();
      const pill = b.page.getByRole("group", { name: "Recording" });
      await pill.waitFor({ timeout: 10_000 });
      longNoteStarted = Date.now();
      const remaining = await pill.locator("[data-voice-remaining]").textContent();
      assert(/^−(60|59)s$/.test(remaining), `the countdown starts at ${remaining}`);
    });

    await step(
      "the attach button takes two pictures, a table and a PDF; the photo shrinks to WebP",
      async () => {
        const png = Buffer.from(await gradientPng(a.page, 1280, 720, true), "base64");
        assert(png.length >= 524_288, `the photo has only ${png.length} bytes`);
        const chart = Buffer.from(await gradientPng(a.page, 1280, 720, false), "base64");
        assert(chart.length < 524_288, `the chart has ${chart.length} bytes`);
        await attach(a.page, [
          { name: "photo.png", mimeType: "image/png", buffer: png },
          { name: "chart.png", mimeType: "image/png", buffer: chart },
          { name: "table.csv", mimeType: "text/csv", buffer: csv },
          { name: "paper.pdf", mimeType: "application/pdf", buffer: pdf },
        ]);
        const chips = a.page.locator("[data-attachment-chips] > li");
        await eventually("four chips", async () => (await chips.count()) === 4);
        await a.page.getByRole("img", { name: "photo.webp" }).waitFor({ timeout: 10_000 });
        await a.page.getByRole("img", { name: "chart.png" }).waitFor();
        await chips.filter({ hasText: "table.csv" }).waitFor();
      },
    );

    await step("sending shows the upload's progress and clears the chips", async () => {
      await watchProgress(a.page);
      await composer(a.page).fill(filesText);
      await composer(a.page).press("Enter");
      await bubble(a.page, filesText).waitFor({ timeout: 30_000 });
      assert(await a.page.evaluate(() => window.__sawUploadProgress), "no upload progress was shown");
      // The bubble can arrive before the send's last writes end; the chips go when they do.
      await a.page
        .locator("[data-attachment-chips]")
        .waitFor({ state: "detached", timeout: 15_000 })
        .catch(() => {
          throw new Error("the chips stayed");
        });
      const types = await bubble(a.page, filesText)
        .locator("[data-attachment-type]")
        .evaluateAll((els) => els.map((e) => e.getAttribute("data-attachment-type")));
      assert(
        JSON.stringify(types) === JSON.stringify(["image/webp", "image/png", "text/csv", "application/pdf"]),
        `the message holds ${types}`,
      );
    });

    await step("a file dropped on the page and an image pasted into the text box become chips", async () => {
      const page = a.page;
      const transfer = await page.evaluateHandle(() => {
        const data = new DataTransfer();
        data.items.add(new File(["dropped notes"], "dropped.txt", { type: "text/plain" }));
        return data;
      });
      const list = page.getByRole("log");
      await list.dispatchEvent("dragenter", { dataTransfer: transfer });
      await page.locator("[data-drop-overlay]").waitFor();
      await list.dispatchEvent("drop", { dataTransfer: transfer });
      await page.locator("[data-drop-overlay]").waitFor({ state: "detached" });
      const chips = page.locator("[data-attachment-chips] > li");
      await chips.filter({ hasText: "dropped.txt" }).waitFor({ timeout: 10_000 });
      await composer(page).evaluate(async (box) => {
        const canvas = document.createElement("canvas");
        canvas.width = canvas.height = 8;
        const blob = await new Promise((r) => canvas.toBlob(r, "image/png"));
        const data = new DataTransfer();
        data.items.add(new File([blob], "pasted.png", { type: "image/png" }));
        box.dispatchEvent(
          new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }),
        );
      });
      await page.getByRole("img", { name: "pasted.png" }).waitFor({ timeout: 10_000 });
      assert((await composer(page).inputValue()) === "", "the paste put text into the box");
      for (let i = 0; i < 2; i++) await chips.first().getByRole("button", { name: "Remove" }).click();
      await eventually("the chips removed", async () => (await chips.count()) === 0);
    });

    await step(
      "a file one byte over the limit is refused with its text; one at the limit is taken",
      async () => {
        const big = zerosFile("big.bin", limit + 1);
        const exact = zerosFile("exact.bin", limit);
        await attach(a.page, [big]);
        await a.page.getByRole("alert").filter({ hasText: "File too large (max 10 MB)" }).waitFor();
        assert(
          (await a.page.locator("[data-attachment-chips]").count()) === 0,
          "the oversized file got a chip",
        );
        await attach(a.page, [exact]);
        const chip = a.page.locator("[data-attachment-chips] > li").filter({ hasText: "exact.bin" });
        await chip.waitFor({ timeout: 10_000 });
        await chip.getByRole("button", { name: "Remove" }).click();
        await eventually("the chip removed", async () => (await chip.count()) === 0);
        for (const path of [big, exact]) rmSync(path, { force: true });
      },
    );

    await step("the other client sees the WebP photo as it is, with the sender's bytes", async () => {
      const image = (page) => attachmentOf(bubble(page, filesText), "image/webp").getByRole("img");
      for (const page of [a.page, b.page])
        await eventually(
          "the photo decoded",
          () =>
            image(page).evaluate(
              (img) => img.complete && img.naturalWidth === 1280 && !img.hasAttribute("data-thumbnail"),
            ),
          20_000,
        );
      assert(
        (await blobDigest(image(a.page), "src")) === (await blobDigest(image(b.page), "src")),
        "the photo differs",
      );
    });

    await step(
      "the other client sees the chart as a 640 × 360 thumbnail and in full in the lightbox",
      async () => {
        const mine = attachmentOf(bubble(a.page, filesText), "image/png");
        const theirs = attachmentOf(bubble(b.page, filesText), "image/png");
        const thumb = theirs.locator("img[data-thumbnail]");
        await thumb.waitFor({ timeout: 20_000 });
        await eventually("the thumbnail decoded", () =>
          thumb.evaluate((img) => img.complete && img.naturalWidth > 0),
        );
        const size = await thumb.evaluate((img) => [img.naturalWidth, img.naturalHeight]);
        assert(size[0] === 640 && size[1] === 360, `the thumbnail is ${size.join(" × ")}`);
        await theirs.getByRole("button", { name: "Open image" }).click();
        const box = b.page.getByRole("dialog", { name: "Image view" });
        const full = box.getByRole("img", { name: "attachment full" });
        await full.waitFor();
        await eventually("the full image decoded", () =>
          full.evaluate((img) => img.complete && img.naturalWidth > 0),
        );
        const fullSize = await full.evaluate((img) => [img.naturalWidth, img.naturalHeight]);
        assert(fullSize[0] === 1280 && fullSize[1] === 720, `the lightbox shows ${fullSize.join(" × ")}`);
        // The sender's own bubble holds the bytes it sent; the reader's lightbox the same.
        await mine.getByRole("button", { name: "Open image" }).click();
        const ownFull = a.page.getByRole("dialog", { name: "Image view" }).getByRole("img");
        assert((await blobDigest(full, "src")) === (await blobDigest(ownFull, "src")), "the chart differs");
        await b.page.keyboard.press("Escape");
        await box.waitFor({ state: "detached" });
        await a.page.getByRole("button", { name: "Close" }).click();
      },
    );

    await step("the table is saved under its generated name with the sender's bytes", async () => {
      const card = attachmentOf(bubble(b.page, filesText), "text/csv");
      await card.getByText("CSV file").waitFor();
      const saved = await download(b.page, () => card.getByRole("button", { name: "Download" }).click());
      assert(/^attachment-[0-9a-f]{8}\.csv$/.test(saved.name), `saved as ${saved.name}`);
      assert(saved.bytes.equals(csv), "the saved table differs from the sent one");
    });

    await step("the PDF previews inline and is saved as .pdf with the sender's bytes", async () => {
      const card = attachmentOf(bubble(b.page, filesText), "application/pdf");
      await card.getByText(/^PDF · \d+ B$/).waitFor({ timeout: 20_000 });
      await card.getByRole("button", { name: "Preview" }).click();
      await card.locator('object[type="application/pdf"]').waitFor();
      await card.getByRole("button", { name: "Collapse" }).click();
      const saved = await download(b.page, () => card.getByRole("link", { name: "Download" }).click());
      assert(/^attachment-[0-9a-f]{8}\.pdf$/.test(saved.name), `saved as ${saved.name}`);
      assert(saved.bytes.equals(pdf), "the saved PDF differs from the sent one");
    });

    const videoText = `a clip ${run}`;
    await step("a recorded clip plays in the other client's bubble", async () => {
      const clip = Buffer.from(await recordedVideo(a.page), "base64");
      await attach(a.page, [{ name: "clip.webm", mimeType: "video/webm", buffer: clip }]);
      await a.page.locator("[data-attachment-chips] > li").filter({ hasText: "clip.webm" }).waitFor();
      await composer(a.page).fill(videoText);
      await composer(a.page).press("Enter");
      const video = attachmentOf(bubble(b.page, videoText), "video/webm").locator("video");
      await video.waitFor({ timeout: 20_000 });
      await eventually("the clip's picture size", () =>
        video.evaluate((v) => v.readyState >= 1 && v.videoWidth === 160),
      );
      assert((await blobDigest(video, "src")) === blobDigestOf(clip), "the clip differs");
    });

    await step("a voice note recorded by hand plays for the other with its waveform and length", async () => {
      await a.page.getByRole("button", { name: "Record voice message" }).click();
      const pill = a.page.getByRole("group", { name: "Recording" });
      await pill.waitFor({ timeout: 10_000 });
      await eventually(
        "two seconds recorded",
        async () => (await pill.locator("[data-voice-elapsed]").textContent()) === "0:02",
        10_000,
      );
      await pill.getByRole("button", { name: "Send recording" }).click();
      const notes = b.page.locator('[data-attachment-type^="audio/"] [data-voice-note]');
      await notes.first().waitFor({ timeout: 20_000 });
      const note = notes.first();
      const time = note.locator("[data-voice-time]");
      await eventually("the note's length", async () => /^0:0[1-3]$/.test(await time.textContent()), 15_000);
      const heights = await note
        .getByRole("slider", { name: "Position" })
        .locator("span")
        .evaluateAll((bars) => bars.map((bar) => bar.style.height));
      assert(heights.length === 48, `${heights.length} bars`);
      assert(new Set(heights).size > 1, "the waveform is flat");
      const play = note.getByRole("button", { name: "Play" });
      await eventually("the player ready", () => play.isEnabled());
      await play.click();
      await note.getByRole("button", { name: "Pause" }).waitFor({ timeout: 5_000 });
      await play.waitFor({ timeout: 10_000 });
      const mine = a.page.locator('[data-attachment-type^="audio/"] audio').first();
      await mine.waitFor({ state: "attached", timeout: 15_000 });
      assert(
        (await blobDigest(note.locator("audio"), "src")) === (await blobDigest(mine, "src")),
        "the voice note differs",
      );
    });

    await step("the recording left running stopped itself at the minute and arrived", async () => {
      const pill = b.page.getByRole("group", { name: "Recording" });
      const left = longNoteStarted + 75_000 - Date.now();
      await pill.waitFor({ state: "detached", timeout: Math.max(left, 1_000) });
      const waited = (Date.now() - longNoteStarted) / 1000;
      assert(waited >= 59, `the recording ended after ${waited.toFixed(1)} s`);
      // A's first note is the hand-made one; the other is B's minute.
      const notes = a.page.locator('[data-attachment-type^="audio/"] [data-voice-note]');
      await eventually(
        "the minute-long note at the other client",
        async () => {
          for (const text of await notes.locator("[data-voice-time]").allTextContents())
            if (/^(0:59|1:00)$/.test(text)) return true;
          return false;
        },
        30_000,
      );
    });

    await step("the media drawer lists the loaded history by kind and jumps to a message", async () => {
      await b.page.getByRole("button", { name: "Media & files" }).click();
      const drawer = b.page.getByRole("complementary", { name: "Media & files" });
      await drawer.getByText("7 items in the loaded history").waitFor({ timeout: 10_000 });
      const tabs = await drawer.getByRole("tab").allTextContents();
      assert(
        JSON.stringify(tabs) === JSON.stringify(["Media · 3", "Files · 2", "Audio · 2"]),
        `tabs ${tabs}`,
      );
      await drawer.getByRole("tab", { name: "Files · 2" }).click();
      await drawer.getByText("PDF file").waitFor();
      // Both files came with the first message.
      await drawer.getByRole("button", { name: "Go to message" }).first().click();
      await drawer.waitFor({ state: "detached" });
      await eventually("the message highlighted", () =>
        bubble(b.page, filesText).evaluate((el) => el.className.includes("ring-2")),
      );
    });
  });

function blobDigestOf(buffer) {
  return createHash("sha256").update(buffer).digest("hex");
}
