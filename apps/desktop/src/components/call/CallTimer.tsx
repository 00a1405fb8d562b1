import { useEffect, useState } from "react";

/** Whole seconds since startedAt, never negative. */
export function elapsedSeconds(startedAt: string, now = Date.now()): number {
  return Math.max(0, Math.floor((now - Date.parse(startedAt)) / 1000));
}

const pad = (n: number) => String(n).padStart(2, "0");

/** "01:05", or "1:00:05" from an hour on (the hour not padded). */
export function formatCallTimer(s: number): string {
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${pad(m)}:${pad(s % 60)}` : `${pad(m)}:${pad(s % 60)}`;
}

/** "00:01:05": hours, minutes and seconds, each at least two digits. */
export function formatCallDuration(s: number): string {
  return `${pad(Math.floor(s / 3600))}:${pad(Math.floor((s % 3600) / 60))}:${pad(s % 60)}`;
}

function useSecondsSince(startedAt: string): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, []);
  return elapsedSeconds(startedAt, now);
}

export function CallTimer({ startedAt }: { startedAt: string }) {
  return <span data-testid="call-timer">{formatCallTimer(useSecondsSince(startedAt))}</span>;
}

export function CallDuration({ startedAt }: { startedAt: string }) {
  return (
    <span data-testid="call-duration" className="font-mono tabular-nums">
      {formatCallDuration(useSecondsSince(startedAt))}
    </span>
  );
}
