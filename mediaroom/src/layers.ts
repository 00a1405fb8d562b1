// Which layer of a published video to forward, and where a subscriber may start or switch.

export interface LayerState {
  /** "" for a track without rid layers. */
  rid: string;
  lastPacketAt: number;
}

/** A layer counts as flowing while it had a packet this recently. */
export const flowingWindowMs = 700;

const ridRank: Record<string, number> = { q: 0, h: 1, f: 2 };

function rank(rid: string): number {
  return ridRank[rid] ?? (rid === "" ? 0 : 1);
}

/** The best layer that flows now, or undefined when none does. */
export function selectLayer(layers: readonly LayerState[], nowMs: number): string | undefined {
  let best: LayerState | undefined;
  for (const layer of layers) {
    if (nowMs - layer.lastPacketAt > flowingWindowMs) continue;
    if (!best || rank(layer.rid) > rank(best.rid)) best = layer;
  }
  return best?.rid;
}

/**
 * Whether the RTP payload begins a key frame. Only the payload descriptor is read, which stays in
 * the clear when the frames themselves are end-to-end encrypted.
 */
export function startsKeyFrame(codec: string, payload: Uint8Array): boolean {
  switch (codec.toLowerCase()) {
    case "video/vp8":
      return vp8KeyFrame(payload);
    case "video/vp9":
      return vp9KeyFrame(payload);
    default:
      return true;
  }
}

function vp8KeyFrame(p: Uint8Array): boolean {
  const first = p[0];
  if (first === undefined) return false;
  const start = (first & 0x10) !== 0;
  const partition = first & 0x07;
  if (!start || partition !== 0) return false;
  let i = 1;
  if (first & 0x80) {
    const ext = p[i++];
    if (ext === undefined) return false;
    if (ext & 0x80) i += ((p[i] ?? 0) & 0x80) !== 0 ? 2 : 1; // picture id, 7 or 15 bits
    if (ext & 0x40) i += 1; // TL0PICIDX
    if (ext & 0x30) i += 1; // TID / KEYIDX
  }
  const header = p[i];
  return header !== undefined && (header & 0x01) === 0;
}

function vp9KeyFrame(p: Uint8Array): boolean {
  const first = p[0];
  if (first === undefined) return false;
  const interPicture = (first & 0x40) !== 0;
  const beginsFrame = (first & 0x08) !== 0;
  if (interPicture || !beginsFrame) return false;
  // With layer indices present, only the base spatial layer starts a key picture.
  if (first & 0x20) {
    let i = 1;
    if (first & 0x80) i += ((p[i] ?? 0) & 0x80) !== 0 ? 2 : 1;
    const layer = p[i];
    if (layer === undefined) return false;
    return (layer & 0x0e) >> 1 === 0;
  }
  return true;
}
