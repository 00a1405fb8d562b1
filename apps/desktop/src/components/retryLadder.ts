// How long a failed route group waits before it mounts its children afresh.

export const retryDelaysMs = [2_000, 4_000, 8_000, 15_000, 30_000] as const;
export const defaultMaxAutoRetries = retryDelaysMs.length;

export function retryDelayMs(attempt: number): number {
  return retryDelaysMs[Math.min(attempt, retryDelaysMs.length - 1)] ?? 30_000;
}

export interface WaitingTexts {
  title: string;
  body: string;
}

export function waitingTexts(attempt: number, maxAutoRetries: number = defaultMaxAutoRetries): WaitingTexts {
  if (attempt >= maxAutoRetries) {
    return {
      title: "Verbindungsprobleme…",
      body: "Prüfe deine Internetverbindung. Wir versuchen es weiter.",
    };
  }
  return {
    title: attempt === 0 ? "Einen Moment bitte" : "Versuche erneut zu laden…",
    body: "Die App lädt sich gleich selbst neu.",
  };
}
