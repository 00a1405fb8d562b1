import { serializeMessagePayload } from "../../messages/payload";
import type { MediaKind } from "../signals";
import type { CallEventStatus } from "./state";

/** A call's outcome as the text of the message written into its conversation, with its caller. */
export function callEventText(
  status: CallEventStatus,
  mediaKind: MediaKind,
  durationSec: number,
  callerUserId: string | null = null,
): string {
  return serializeMessagePayload({
    v: 1,
    type: "call_event",
    status,
    mediaKind,
    durationSec,
    ...(callerUserId ? { callerId: callerUserId } : {}),
  });
}
