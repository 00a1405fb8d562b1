import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { supabaseClient } from "../../lib/backend/supabaseClient";
import { deviceCode, identityState, type DeviceIdentity } from "../../lib/devices/deviceIdentity";
import {
  approveDevice,
  fetchOwnDevice,
  loadDevicePrivateKey,
  pendingApproval,
  setPendingApproval,
} from "../../lib/devices/devices";
import { judgeAndRemember, listIdentities, onDeviceTrustChange } from "../../lib/devices/deviceTrust";
import { shareWithNewDevice } from "../../lib/keys/keySync";
import { secretStore } from "../../lib/secretStore";
import { useAuth } from "../../providers/AuthProvider";
import { IconLock, IconShieldCheck } from "../ui/icons";

// The two ends of adding a device: the prompt on the user's other installations, which signs the
// approval and hands the new device its keys, and the wait on the new device until that happens.

const declinedKey = (userId: string) => `quorvin.device_declined.${userId}`;
const pendingPollMs = 4_000;

function declined(userId: string): string[] {
  try {
    const list: unknown = JSON.parse(window.localStorage.getItem(declinedKey(userId)) ?? "[]");
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

function decline(userId: string, deviceId: string): void {
  try {
    window.localStorage.setItem(declinedKey(userId), JSON.stringify([...declined(userId), deviceId]));
  } catch {
    // Without storage the prompt comes back after a reload.
  }
}

const codeOf = (d: { userId: string; publicKey: Uint8Array; signingKey: Uint8Array | null }) =>
  d.signingKey ? deviceCode({ ...d, signingKey: d.signingKey }) : null;

/** New devices of the signed-in user that wait for this installation's approval. */
function usePendingOwnDevices(userId: string | null, deviceId: string | null) {
  const [pending, setPending] = useState<DeviceIdentity[]>([]);
  const refresh = useCallback(async () => {
    // A device that waits for its own approval trusts none of the others yet; it approves nothing.
    if (!userId || !deviceId || pendingApproval(userId) === deviceId) return setPending([]);
    const listed = await listIdentities(supabaseClient, [userId]);
    const verdict = judgeAndRemember({ userId, deviceId }, listed, [userId]).get(userId);
    const skip = new Set(declined(userId));
    setPending(
      (verdict?.unverified ?? []).filter(
        (d) => !d.approvedBy && !skip.has(d.id) && identityState(d) === "signed",
      ),
    );
  }, [userId, deviceId]);
  useEffect(() => {
    const run = () =>
      void refresh().catch((err: unknown) => console.warn("device approvals: lookup failed", err));
    run();
    return onDeviceTrustChange(run);
  }, [refresh]);
  return { pending, refresh };
}

/** Asks on this installation whether a new device of the same user may read its conversations. */
export function DeviceApprovalPrompt() {
  const { t } = useTranslation(["app"]);
  const { session, device } = useAuth();
  const userId = session?.user.id ?? null;
  const deviceId = device?.id ?? null;
  const { pending, refresh } = usePendingOwnDevices(userId, deviceId);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const next = pending[0];
  if (!next || !userId || !deviceId) return null;

  const approve = async () => {
    setBusy(true);
    setError(null);
    try {
      await approveDevice(supabaseClient, secretStore, { userId, deviceId }, next);
      const privateKey = await loadDevicePrivateKey(secretStore, userId, deviceId);
      if (privateKey) {
        try {
          await shareWithNewDevice(supabaseClient, { userId, deviceId, privateKey }, next);
        } finally {
          privateKey.fill(0);
        }
      }
      await refresh();
    } catch (err) {
      setError(
        t("app:device_trust.approve_failed", { message: err instanceof Error ? err.message : String(err) }),
      );
    } finally {
      setBusy(false);
    }
  };

  return (
    <div
      role="alertdialog"
      aria-labelledby="device-approval-title"
      className="fixed left-1/2 top-4 z-50 w-[min(92vw,520px)] -translate-x-1/2 rounded-2xl border border-line bg-surface-3 p-4 shadow-2xl"
    >
      <div className="flex items-start gap-3">
        <IconShieldCheck className="mt-0.5 h-5 w-5 shrink-0 text-accent" />
        <div className="min-w-0 flex-1">
          <p id="device-approval-title" className="text-sm font-semibold text-fg">
            {t("app:device_trust.approval_title")}
          </p>
          <p className="mt-1 text-xs text-fg-muted">
            {t("app:device_trust.approval_body", { name: next.name, platform: next.platform })}
          </p>
          <p data-testid="device-approval-code" className="mt-2 font-mono text-sm tracking-widest text-fg">
            {t("app:device_trust.approval_code", { code: codeOf(next) })}
          </p>
          {error ? (
            <p role="alert" className="mt-2 text-xs text-red-600 dark:text-red-400">
              {error}
            </p>
          ) : null}
          <div className="mt-3 flex gap-2">
            <button
              type="button"
              disabled={busy}
              onClick={() => void approve()}
              className="rounded-lg bg-accent px-3 py-1.5 text-xs font-semibold text-accent-fg hover:bg-accent/90 disabled:opacity-60"
            >
              {t("app:device_trust.approve")}
            </button>
            <button
              type="button"
              disabled={busy}
              onClick={() => {
                decline(userId, next.id);
                void refresh();
              }}
              className="rounded-lg px-3 py-1.5 text-xs font-medium text-fg-muted hover:bg-surface-2 hover:text-fg"
            >
              {t("app:device_trust.decline")}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

/** On a new device: the code to compare and the wait until another device approved this one. */
export function PendingApprovalBanner() {
  const { t } = useTranslation(["app"]);
  const { session, device } = useAuth();
  const userId = session?.user.id ?? null;
  const [waiting, setWaiting] = useState(false);
  useEffect(() => {
    if (!userId || !device) return setWaiting(false);
    if (pendingApproval(userId) !== device.id || device.approvedBy) {
      setWaiting(false);
      return;
    }
    setWaiting(true);
    let stopped = false;
    const timer = window.setInterval(() => {
      fetchOwnDevice(supabaseClient, userId, device.id)
        .then((row) => {
          if (stopped || !row?.approvedBy) return;
          setPendingApproval(userId, null);
          setWaiting(false);
          window.clearInterval(timer);
        })
        .catch((err: unknown) => console.warn("device approval: lookup failed", err));
    }, pendingPollMs);
    return () => {
      stopped = true;
      window.clearInterval(timer);
    };
  }, [userId, device]);
  if (!waiting || !userId || !device) return null;
  return (
    <div
      role="status"
      data-testid="device-pending-approval"
      className="fixed left-1/2 top-4 z-40 w-[min(92vw,520px)] -translate-x-1/2 rounded-2xl border border-amber-500/40 bg-surface-3 p-4 shadow-2xl"
    >
      <div className="flex items-start gap-3">
        <IconLock className="mt-0.5 h-5 w-5 shrink-0 text-amber-600 dark:text-amber-300" />
        <div className="min-w-0 flex-1">
          <p className="text-sm font-semibold text-fg">{t("app:device_trust.pending_title")}</p>
          <p className="mt-1 text-xs text-fg-muted">{t("app:device_trust.pending_body")}</p>
          <p data-testid="device-pending-code" className="mt-2 font-mono text-sm tracking-widest text-fg">
            {t("app:device_trust.approval_code", { code: codeOf({ ...device, userId }) })}
          </p>
        </div>
      </div>
    </div>
  );
}
