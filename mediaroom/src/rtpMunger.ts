// Rewrites sequence numbers and timestamps of one forwarded stream so that the subscriber sees
// one continuous stream across layer switches and source changes.

export interface RtpPosition {
  sequenceNumber: number;
  timestamp: number;
}

const seqMod = 0x10000;
const tsMod = 0x100000000;

/** Signed distance a - b in 16-bit sequence space. */
export function seqDiff(a: number, b: number): number {
  const d = (a - b + seqMod) % seqMod;
  return d >= seqMod / 2 ? d - seqMod : d;
}

export class RtpMunger {
  private seqOffset = 0;
  private tsOffset = 0;
  private lastOut: RtpPosition | undefined;
  private lastOutAt = 0;
  /** First incoming sequence number of the current source; older packets of it are dropped. */
  private sourceStart: number | undefined;
  private highestIn: number | undefined;
  private needsRebase = true;

  constructor(private clockRate: number) {}

  /**
   * The next packet starts a new source (another layer or SSRC, or another track with its clock
   * rate); it continues the stream.
   */
  switchSource(clockRate: number = this.clockRate): void {
    this.clockRate = clockRate;
    this.needsRebase = true;
  }

  /**
   * Maps an incoming position to the outgoing one, or undefined for a packet to drop (older than
   * the point where its source joined the stream).
   */
  map(inPos: RtpPosition, nowMs: number): RtpPosition | undefined {
    if (this.needsRebase) {
      this.needsRebase = false;
      if (this.lastOut === undefined) {
        this.seqOffset = 0;
        this.tsOffset = 0;
      } else {
        const elapsed = Math.max(1, Math.round(((nowMs - this.lastOutAt) * this.clockRate) / 1000));
        this.seqOffset = (this.lastOut.sequenceNumber + 1 - inPos.sequenceNumber + seqMod) % seqMod;
        this.tsOffset = (this.lastOut.timestamp + elapsed - inPos.timestamp + tsMod) % tsMod;
      }
      this.sourceStart = inPos.sequenceNumber;
      this.highestIn = inPos.sequenceNumber;
    } else if (this.sourceStart !== undefined && seqDiff(inPos.sequenceNumber, this.sourceStart) < 0) {
      return undefined;
    }
    const out = {
      sequenceNumber: (inPos.sequenceNumber + this.seqOffset) % seqMod,
      timestamp: (inPos.timestamp + this.tsOffset) % tsMod,
    };
    if (this.highestIn === undefined || seqDiff(inPos.sequenceNumber, this.highestIn) >= 0) {
      this.highestIn = inPos.sequenceNumber;
      this.lastOut = out;
      this.lastOutAt = nowMs;
    }
    return out;
  }
}
