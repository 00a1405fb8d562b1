import { serializeMessagePayload } from "../../messages/payload";
import type { MediaKind } from "../signals";
import type { CallEventStatus } from "./state";

/** A call's outcome as the text of the message written into its conversation. */
export function callEventText(status: CallEventStatus, mediaKind: MediaKind, durationSec: number): string {
  return serializeMessagePayload({ v: 1, type: "call_event", status, mediaKind, durationSec });
}
