// Encrypted files between two real clients over the local backend: what one uploads the other
// opens decrypted, a non-member opens nothing, the bucket and the disk under it hold only
// ciphertext, and a file over the limit never leaves the page.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { assert, env, directConversation, newMember, scenario } from "../harness.mjs";

const limit = 10_485_760;
const marker = (label) => `${label} ${Date.now().toString(36)} plain bytes that must never be stored `;

// Every file under a folder, recursively (bounded by the suite's own small backend).
function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...filesUnder(path));
    else out.push(path);
  }
  return out;
}

async function serviceObject(path) {
  const res = await fetch(`${env.supabaseUrl}/storage/v1/object/chat-attachments/${path}`, {
    headers: { apikey: env.serviceKey, authorization: `Bearer ${env.serviceKey}` },
  });
  assert(res.ok, `the service cannot read ${path}: ${res.status}`);
  return Buffer.from(await res.arrayBuffer());
}

const objectCount = async (conv) => {
  const res = await fetch(`${env.supabaseUrl}/storage/v1/object/list/chat-attachments`, {
    method: "POST",
    headers: {
      apikey: env.serviceKey,
      authorization: `Bearer ${env.serviceKey}`,
      "content-type": "application/json",
    },
    body: JSON.stringify({ prefix: `${conv}/`, limit: 100 }),
  });
  assert(res.ok, `listing the bucket failed: ${res.status}`);
  return (await res.json()).length;
};

export default () =>
  scenario("encrypted attachments", async (step, open) => {
    let a, b, c, dm;
    const files = [];

    await step("two friends and a stranger", async () => {
      a = await newMember(open, "fa");
      b = await newMember(open, "fb");
      c = await newMember(open, "fc");
      dm = await directConversation(a, b);
    });

    await step("an image, a file and a voice note go up sealed, each 16 bytes longer", async () => {
      // A real PNG drawn by the sender's page, with the marker in a text chunk's place: the
      // picture's bytes themselves must not show in the bucket either.
      const png = await a.page.evaluate(async () => {
        const canvas = document.createElement("canvas");
        canvas.width = 64;
        canvas.height = 48;
        const g = canvas.getContext("2d");
        g.fillStyle = "#c33";
        g.fillRect(0, 0, 64, 48);
        const blob = await new Promise((r) => canvas.toBlob(r, "image/png"));
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let s = "";
        for (const v of bytes) s += String.fromCharCode(v);
        return btoa(s);
      });
      files.push({ base64: png, mimeType: "image/png", plain: Buffer.from(png, "base64") });
      for (const [label, mimeType] of [
        ["report.txt", "text/plain"],
        ["voice note", "audio/webm"],
      ]) {
        const plain = Buffer.from(marker(label).repeat(40));
        files.push({ base64: plain.toString("base64"), mimeType, plain });
      }
      const handles = await a.page.evaluate(
        ([conv, list]) => window.__quorvinTest.attachments.upload(conv, list),
        [dm, files.map(({ base64, mimeType }) => ({ base64, mimeType }))],
      );
      assert(handles.length === files.length, "not every file was uploaded");
      for (const [i, handle] of handles.entries()) {
        files[i].handle = handle;
        assert(handle.storagePath.startsWith(`${dm}/`) && handle.storagePath.endsWith(".bin"), "odd path");
        const stored = await serviceObject(handle.storagePath);
        assert(
          stored.length === files[i].plain.length + 16,
          `object ${stored.length} bytes for a ${files[i].plain.length}-byte file`,
        );
        assert(
          !stored.includes(files[i].plain.subarray(0, 32)),
          `${files[i].mimeType} is stored in the clear`,
        );
      }
    });

    await step("the other member opens each file decrypted, with its type", async () => {
      for (const f of files) {
        const opened = await b.page.evaluate((h) => window.__quorvinTest.attachments.download(h), f.handle);
        assert(opened.mimeType === f.mimeType, `${f.mimeType} opened as ${opened.mimeType}`);
        assert(Buffer.from(opened.base64, "base64").equals(f.plain), `${f.mimeType} opened to other bytes`);
      }
    });

    await step("a stranger holding the handle reads nothing", async () => {
      const refused = await c.page.evaluate(
        (h) =>
          window.__quorvinTest.attachments.download(h).then(
            () => false,
            () => true,
          ),
        files[1].handle,
      );
      assert(refused, "a non-member downloaded a conversation's file");
    });

    await step("the files on the backend's disk are ciphertext", async () => {
      const storage = join(process.env.E2E_BACKEND_DIR, "localbase", "storage");
      const stored = filesUnder(storage).map((p) => readFileSync(p));
      assert(stored.length >= files.length, `only ${stored.length} stored files under the backend`);
      for (const f of files.slice(1)) {
        const needle = f.plain.subarray(0, 32);
        assert(!stored.some((s) => s.includes(needle)), `${f.mimeType} lies on disk in the clear`);
      }
    });

    await step("a file one byte over the limit is refused before it is uploaded", async () => {
      const before = await objectCount(dm);
      const message = await a.page.evaluate(
        async ([conv, size]) => {
          const bytes = new Uint8Array(size);
          let s = "";
          for (let i = 0; i < size; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          return window.__quorvinTest.attachments
            .upload(conv, [{ base64: btoa(s), mimeType: "application/pdf" }])
            .then(
              () => "uploaded",
              (e) => e.message,
            );
        },
        [dm, limit + 1],
      );
      assert(message === "attachment exceeds max size (10 MB)", `the oversized file gave: ${message}`);
      assert((await objectCount(dm)) === before, "something of the oversized file reached the bucket");
    });
  });
