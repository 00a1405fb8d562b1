import { memo, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { supabaseClient } from "../../lib/backend/supabaseClient";
import type { ConversationSummary } from "../../lib/conversations/conversations";
import {
  deviceNotices,
  onDeviceTrustChange,
  trustedDevicesOf,
  type DeviceNotice,
} from "../../lib/devices/deviceTrust";
import { useAuth } from "../../providers/AuthProvider";
import { IconAlert, IconShieldCheck } from "../ui/icons";

// Above a conversation's messages: which members' devices changed since the user last looked
// here, so that nobody starts reading along unnoticed. Opening the conversation checks the
// members' devices once; key sharing elsewhere on the page adds what it finds.

const readKey = (me: string) => `quorvin.device_notices_read.${me}`;

function readTimes(me: string): Record<string, string> {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(readKey(me)) ?? "{}");
    return parsed && typeof parsed === "object" ? (parsed as Record<string, string>) : {};
  } catch {
    return {};
  }
}

function markRead(me: string, conversationId: string): void {
  try {
    window.localStorage.setItem(
      readKey(me),
      JSON.stringify({ ...readTimes(me), [conversationId]: new Date().toISOString() }),
    );
  } catch {
    // Without storage the notices stay until the page closes.
  }
}

export const DeviceChangeNotices = memo(function DeviceChangeNotices({
  conversation,
}: {
  conversation: ConversationSummary;
}) {
  const { t } = useTranslation(["app"]);
  const { session, device } = useAuth();
  const me = session?.user.id ?? null;
  const deviceId = device?.id ?? null;
  const [notices, setNotices] = useState<DeviceNotice[]>([]);
  const memberKey = conversation.members.map((m) => m.userId).join(",");
  const names = useMemo(
    () =>
      new Map(
        conversation.members.map((m) => [
          m.userId,
          m.profile?.displayName || m.profile?.username || m.userId,
        ]),
      ),
    [conversation.members],
  );

  useEffect(() => {
    if (!me) return;
    const members = new Set(memberKey.split(","));
    const show = () => {
      const since = readTimes(me)[conversation.id] ?? "";
      // This user's own unapproved devices have their prompt instead.
      setNotices(
        deviceNotices(me).filter(
          (n) => members.has(n.userId) && n.at > since && !(n.kind === "unverified" && n.userId === me),
        ),
      );
    };
    show();
    return onDeviceTrustChange(show);
  }, [me, memberKey, conversation.id]);

  useEffect(() => {
    if (!me || !deviceId || !memberKey) return;
    trustedDevicesOf(supabaseClient, { userId: me, deviceId }, memberKey.split(",")).catch((err: unknown) =>
      console.warn("device check of the members failed", err),
    );
  }, [me, deviceId, memberKey]);

  if (!me || notices.length === 0) return null;
  return (
    <section
      aria-label={t("app:device_trust.notices_label")}
      className="mx-4 mt-2 space-y-1 rounded-lg border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-xs text-amber-800 dark:text-amber-200"
    >
      {notices.map((n) => (
        <p key={n.id} className="flex items-start gap-2" data-testid="device-notice">
          {n.kind === "added" ? (
            <IconShieldCheck className="mt-0.5 h-3.5 w-3.5 shrink-0" />
          ) : (
            <IconAlert className="mt-0.5 h-3.5 w-3.5 shrink-0" />
          )}
          <span>
            {t(n.kind === "added" ? "app:device_trust.notice_added" : "app:device_trust.notice_unverified", {
              user: names.get(n.userId) ?? n.userId,
              device: n.name,
              platform: n.platform,
            })}
          </span>
        </p>
      ))}
      <button
        type="button"
        onClick={() => {
          markRead(me, conversation.id);
          setNotices([]);
        }}
        className="rounded px-2 py-0.5 font-semibold hover:bg-amber-500/20"
      >
        {t("app:device_trust.notice_dismiss")}
      </button>
    </section>
  );
});
