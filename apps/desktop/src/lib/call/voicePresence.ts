// Whether a participant is muted or deafened, told to the others as a reliable data message inside
// the room (mute acts on the mixer, so the published track shows nothing).

export interface VoicePresenceMessage {
  type: "presence";
  deafened: boolean;
  muted: boolean;
}

export interface DataPublisher {
  localParticipant: { publishData(data: Uint8Array, options: { reliable: boolean }): Promise<void> };
}

export function encodeVoicePresence(deafened: boolean, muted: boolean): Uint8Array {
  const message: VoicePresenceMessage = { type: "presence", deafened, muted };
  return new TextEncoder().encode(JSON.stringify(message));
}

export function broadcastPresence(room: DataPublisher, deafened: boolean, muted: boolean): void {
  try {
    room.localParticipant
      .publishData(encodeVoicePresence(deafened, muted), { reliable: true })
      .catch((err: unknown) => console.warn("broadcastPresence failed", err));
  } catch (err) {
    console.warn("broadcastPresence failed", err);
  }
}

/** The fields a received message carries; null for anything that is not voice presence. */
export function decodeVoicePresence(bytes: Uint8Array): { deafened?: boolean; muted?: boolean } | null {
  try {
    const parsed: unknown = JSON.parse(new TextDecoder().decode(bytes));
    if (parsed === null || typeof parsed !== "object" || (parsed as { type?: unknown }).type !== "presence") {
      return null;
    }
    const { deafened, muted } = parsed as { deafened?: unknown; muted?: unknown };
    const out: { deafened?: boolean; muted?: boolean } = {};
    if (typeof deafened === "boolean") out.deafened = deafened;
    if (typeof muted === "boolean") out.muted = muted;
    return out;
  } catch {
    return null;
  }
}
