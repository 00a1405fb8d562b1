// Sign-in mails from the local backend's mail folder: one JSON file per mail (to, code, link).
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

export function mailFiles(dir) {
  try {
    return readdirSync(dir).filter((f) => f.endsWith(".json"));
  } catch {
    return [];
  }
}

/** Waits (bounded) for a mail to `to` that is not among `before`. */
export async function waitForMail(dir, to, before, timeoutMs = 15_000) {
  const known = new Set(before);
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    for (const file of mailFiles(dir).sort()) {
      if (known.has(file)) continue;
      known.add(file);
      const mail = JSON.parse(readFileSync(join(dir, file), "utf8"));
      if (mail.to === to) return mail;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no mail to ${to} within ${timeoutMs} ms`);
}
