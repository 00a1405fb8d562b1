import type { MediaKind } from "../signals";
import type { CallEventStatus } from "./state";

// A call's outcome, written into its conversation as an encrypted message with this text.

export interface CallEventPayload {
  v: 1;
  type: "call_event";
  status: CallEventStatus;
  mediaKind: MediaKind;
  durationSec: number;
}

export function callEventText(status: CallEventStatus, mediaKind: MediaKind, durationSec: number): string {
  const payload: CallEventPayload = { v: 1, type: "call_event", status, mediaKind, durationSec };
  return JSON.stringify(payload);
}
