import { databaseOpener, requestResult, transactionDone } from "../soundboard/idb";

// The user's ringtone for incoming calls: one file in the web view's own database.

export interface IncomingRingtone {
  blob: Blob;
  mime: string;
  filename: string;
  updatedAt: number;
}

export const maxRingtoneBytes = 8 * 1024 * 1024;
const open = databaseOpener("velmarin-ringtones", [{ name: "ringtones" }]);

export async function setIncomingRingtone(file: File): Promise<void> {
  const mime = file.type || "application/octet-stream";
  if (file.size === 0) throw new Error("empty file");
  if (file.size > maxRingtoneBytes) throw new Error("ringtone_too_large");
  if (!mime.startsWith("audio/")) throw new Error("ringtone_not_audio");
  const db = await open();
  const tx = db.transaction("ringtones", "readwrite");
  const record: IncomingRingtone = { blob: file, mime, filename: file.name, updatedAt: Date.now() };
  tx.objectStore("ringtones").put(record, "incoming");
  await transactionDone(tx);
}

export async function getIncomingRingtone(): Promise<IncomingRingtone | null> {
  const db = await open();
  const found = await requestResult(db.transaction("ringtones").objectStore("ringtones").get("incoming"));
  return (found as IncomingRingtone | undefined) ?? null;
}

export async function clearIncomingRingtone(): Promise<void> {
  const db = await open();
  const tx = db.transaction("ringtones", "readwrite");
  tx.objectStore("ringtones").delete("incoming");
  await transactionDone(tx);
}
