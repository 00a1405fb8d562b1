// How long a failed route group waits before it mounts its children afresh.

export const retryDelaysMs = [2_000, 4_000, 8_000, 15_000, 30_000] as const;
export const defaultMaxAutoRetries = retryDelaysMs.length;

export function retryDelayMs(attempt: number): number {
  return retryDelaysMs[Math.min(attempt, retryDelaysMs.length - 1)] ?? 30_000;
}

export interface WaitingTexts {
  title: "crash.waiting_title" | "crash.retrying_title" | "crash.trouble_title";
  body: "crash.waiting_body" | "crash.trouble_body";
}

/** The keys (namespace "app") of the waiting view's texts at this attempt. */
export function waitingTexts(attempt: number, maxAutoRetries: number = defaultMaxAutoRetries): WaitingTexts {
  if (attempt >= maxAutoRetries) return { title: "crash.trouble_title", body: "crash.trouble_body" };
  return {
    title: attempt === 0 ? "crash.waiting_title" : "crash.retrying_title",
    body: "crash.waiting_body",
  };
}
