// Active speakers from the audio-level header extension (RFC 6464: 0 is loudest, 127 silence).

export interface SpeakerChange {
  sid: string;
  /** 0..1, linear. */
  level: number;
  active: boolean;
}

export interface SpeakerOptions {
  /** Louder than this (in -dBov) counts as speaking. */
  thresholdDbov: number;
  /** Quiet windows in a row before a speaker counts as silent again. */
  holdWindows: number;
}

export const defaultSpeakerOptions: SpeakerOptions = { thresholdDbov: 50, holdWindows: 2 };

interface Entry {
  loudest: number | undefined;
  quietWindows: number;
  active: boolean;
  reportedLevel: number;
}

export function levelFromDbov(dbov: number): number {
  return Math.pow(10, -dbov / 20);
}

/** Collects levels per window; each close() gives what changed since the one before. */
export class SpeakerTracker {
  private readonly entries = new Map<string, Entry>();

  constructor(private readonly options: SpeakerOptions = defaultSpeakerOptions) {}

  observe(sid: string, dbov: number): void {
    let entry = this.entries.get(sid);
    if (!entry) {
      entry = { loudest: undefined, quietWindows: 0, active: false, reportedLevel: 0 };
      this.entries.set(sid, entry);
    }
    if (entry.loudest === undefined || dbov < entry.loudest) entry.loudest = dbov;
  }

  /** A participant who left; reported once as silent when it was speaking. */
  remove(sid: string): SpeakerChange[] {
    const entry = this.entries.get(sid);
    this.entries.delete(sid);
    return entry?.active ? [{ sid, level: 0, active: false }] : [];
  }

  close(): SpeakerChange[] {
    const changes: SpeakerChange[] = [];
    for (const [sid, entry] of this.entries) {
      const loudEnough = entry.loudest !== undefined && entry.loudest < this.options.thresholdDbov;
      const level = loudEnough ? levelFromDbov(entry.loudest ?? 127) : 0;
      entry.loudest = undefined;
      if (loudEnough) {
        entry.quietWindows = 0;
        // A speaker's level is reported again only when it moved noticeably.
        if (!entry.active || Math.abs(level - entry.reportedLevel) > 0.05) {
          entry.active = true;
          entry.reportedLevel = level;
          changes.push({ sid, level, active: true });
        }
      } else if (entry.active && ++entry.quietWindows >= this.options.holdWindows) {
        entry.active = false;
        entry.reportedLevel = 0;
        changes.push({ sid, level: 0, active: false });
      }
    }
    return changes;
  }
}
