import { isDesktopShell } from "../shell";
import { updater } from "../shell/plugins";

// Signed self-updates of the desktop program. The shell's updater plugin fetches the manifest,
// checks the package's signature and installs it; the page only asks and shows progress.

export interface UpdateState {
  available: boolean;
  version: string | null;
  notes: string | null;
  error: string | null;
}

export const noUpdate: UpdateState = { available: false, version: null, notes: null, error: null };
export const updateCheckIntervalMs = 3_600_000;

let pending: updater.Update | null = null;

const networkWords = [
  "could not fetch a valid release json",
  "network",
  "timed out",
  "time out",
  "failed to fetch",
  "connection",
];

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Offline, unreachable or slow update servers are normal and not worth a log line. */
export function isNetworkFailure(error: unknown): boolean {
  const text = messageOf(error).toLowerCase();
  return networkWords.some((word) => text.includes(word));
}

/** Asks the update server; never fails (a failed check offers nothing). */
export async function checkForUpdate(): Promise<UpdateState> {
  if (!isDesktopShell()) return noUpdate;
  try {
    const update = await updater.check();
    pending = update;
    if (!update) return noUpdate;
    return { available: true, version: update.version || null, notes: update.body || null, error: null };
  } catch (error) {
    if (!isNetworkFailure(error)) console.warn("checkForUpdate failed", error);
    return noUpdate;
  }
}

/** Downloads and installs the update of the last check, reporting bytes as they arrive. */
export async function installUpdate(
  onProgress: (downloaded: number, total: number | null) => void,
): Promise<void> {
  const update = pending;
  if (!update) throw new Error("no pending update — call checkForUpdate() first");
  let total: number | null = null;
  let downloaded = 0;
  await update.downloadAndInstall((event) => {
    if (event.event === "Started") {
      total = event.data.contentLength ?? null;
      downloaded = 0;
    } else if (event.event === "Progress") {
      downloaded += event.data.chunkLength;
    }
    onProgress(downloaded, total);
  });
  if (pending === update) pending = null;
}

/** The shown percentage: nothing known yet reads 0. */
export function progressPercent(downloaded: number, total: number | null): number | null {
  return total !== null && total > 0 ? (downloaded / total) * 100 : null;
}
