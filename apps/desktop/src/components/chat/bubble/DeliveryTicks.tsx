import { useTranslation } from "react-i18next";
import { IconCheck, IconCheckDouble } from "../../ui/icons";

export type DeliveryState = "sent" | "delivered" | "read";

const labelKey = { sent: "bubble.sent", delivered: "bubble.delivered", read: "bubble.read" } as const;

/** One check for sent, two for delivered (muted) and read (blue). */
export function DeliveryTicks({ state }: { state: DeliveryState }) {
  const { t } = useTranslation("app");
  const label = t(labelKey[state]);
  const Icon = state === "sent" ? IconCheck : IconCheckDouble;
  return (
    <span
      role="img"
      aria-label={label}
      title={label}
      className={state === "read" ? "text-sky-400" : "opacity-70"}
    >
      <Icon className="h-3.5 w-3.5" />
    </span>
  );
}
