import { useTranslation } from "react-i18next";
import { callEventLabelKey, formatCallDuration, isFailedCall } from "../../lib/messages/bubbleRules";
import type { ParsedCallEvent } from "../../lib/messages/payload";
import { IconPhone, IconPhoneMissed } from "../ui/icons";

export interface CallEventCardProps {
  payload: ParsedCallEvent;
  /** The signed-in user wrote the record. */
  mine: boolean;
  userId: string | null;
  /** The message's time, already formatted. */
  time: string;
}

/**
 * A call's outcome as a centred pill; no menu, reactions or ticks. It reads from the caller's side
 * for whoever started the call; a record without its caller reads from its writer's side.
 */
export function CallEventCard({ payload, mine, userId, time }: CallEventCardProps) {
  const { t } = useTranslation("app");
  const failed = isFailedCall(payload.status);
  const calling = payload.callerId !== undefined ? payload.callerId === userId : mine;
  const Icon = failed ? IconPhoneMissed : IconPhone;
  return (
    <div className="flex justify-center px-4 py-2" data-call-event="">
      <div
        className={`flex items-center gap-2 rounded-full px-3.5 py-1.5 text-xs font-medium ${
          failed
            ? "bg-red-500/10 text-red-600 dark:text-red-400"
            : "bg-emerald-500/10 text-emerald-700 dark:text-emerald-400"
        }`}
      >
        <Icon className="h-3.5 w-3.5" />
        <span>{t(callEventLabelKey(payload.status, calling))}</span>
        {payload.durationSec > 0 ? <span>{formatCallDuration(payload.durationSec)}</span> : null}
        <span className="opacity-70">· {time}</span>
      </div>
    </div>
  );
}
