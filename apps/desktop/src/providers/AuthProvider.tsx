import type { Session } from "@supabase/supabase-js";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { signOutLocal } from "../lib/account/auth";
import { backendWanted, hasStoredSession } from "../lib/backend/sessionKey";
import type { Device } from "../lib/devices/devices";
import { changeLanguage, currentLanguage, isSupportedLocale } from "../lib/i18n";
import { shouldFlipOnline, writesOfflineOnUnload } from "../lib/people/presence";
import { fetchProfile, updateProfile, type Profile } from "../lib/account/profiles";
import { createProviderContext } from "./providerContext";

type AuthBackend = typeof import("./authBackend");
let backendLoading: Promise<AuthBackend> | null = null;
let loadedBackend: AuthBackend | null = null;

/** The backend side of the provider; loaded once, again after a failed load. */
function authBackend(): Promise<AuthBackend> {
  backendLoading ??= import("./authBackend").then(
    (mod) => (loadedBackend = mod),
    (err: unknown) => {
      backendLoading = null;
      throw err;
    },
  );
  return backendLoading;
}

export interface AuthContextValue {
  session: Session | null;
  profile: Profile | null;
  device: Device | null;
  ready: boolean;
  deviceLookupDone: boolean;
  refreshProfile: () => Promise<void>;
  refreshDevice: () => Promise<void>;
  setDevice: (device: Device | null) => void;
  signOut: () => Promise<void>;
}

export const heartbeatIntervalMs = 30_000;

const [AuthContext, useAuth] = createProviderContext<AuthContextValue>("useAuth", "AuthProvider");
export { AuthContext, useAuth };

/** 401 and 403 from the user check mean the stored session is gone for good. */
export function isSessionRejected(error: { status?: number } | null | undefined): boolean {
  return error?.status === 401 || error?.status === 403;
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const { i18n } = useTranslation();
  const language = currentLanguage(i18n);
  const [session, setSession] = useState<Session | null>(null);
  // Nothing stored: the sign-in page paints at once, while the backend library still loads.
  const [ready, setReady] = useState(() => !hasStoredSession());
  const [profile, setProfile] = useState<Profile | null>(null);
  const [device, setDeviceState] = useState<Device | null>(null);
  const [deviceLookupDone, setDeviceLookupDone] = useState(false);
  const lastUserId = useRef<string | null>(null);
  // The profile language last applied per user: only a change of it switches the interface, so
  // a local switch survives the profile reload that the switch itself causes.
  const appliedProfileLocale = useRef<string | null>(null);

  // Start: the stored session, its check with the server, and every later auth event. With none
  // stored the sign-in page sits without the backend library until it starts a sign-in (or a
  // session arrives from another tab); the session that sign-in makes comes with the
  // subscription's first event.
  useEffect(() => {
    let alive = true;
    let unsubscribe: (() => void) | null = null;
    const start = async () => {
      await backendWanted();
      if (!alive) return;
      const { supabaseClient, selectSecretStore } = await authBackend();
      if (!alive) return;
      void supabaseClient.auth.getSession().then(({ data }) => {
        if (!alive) return;
        const stored = data.session;
        setSession(stored);
        setReady(true);
        if (!stored) return;
        void selectSecretStore(stored.user.id);
        supabaseClient.auth.getUser().then(
          ({ error }) => {
            if (!error) return;
            if (isSessionRejected(error)) {
              signOutLocal(supabaseClient).catch(() => undefined);
              if (alive) setSession(null);
            } else {
              console.warn("auth.getUser failed, keeping cached session:", error);
            }
          },
          (err: unknown) => console.warn("auth.getUser rejected, keeping cached session:", err),
        );
      });
      const { data } = supabaseClient.auth.onAuthStateChange((_event, next) => {
        if (!alive) return;
        setSession(next);
        setReady(true);
        void selectSecretStore(next?.user.id ?? null);
      });
      unsubscribe = () => data.subscription.unsubscribe();
    };
    start().catch((err: unknown) => {
      // Without the backend nothing signed-in works; the sign-in page shows and its calls fail.
      console.error("backend client failed to load", err);
      if (alive) setReady(true);
    });
    return () => {
      alive = false;
      unsubscribe?.();
    };
  }, []);

  const refreshProfile = useCallback(async () => {
    if (!session) {
      setProfile(null);
      return;
    }
    const { supabaseClient } = await authBackend();
    const loaded = await fetchProfile(supabaseClient);
    setProfile(loaded);
    if (!loaded || !isSupportedLocale(loaded.locale)) return;
    const applied = `${loaded.userId}:${loaded.locale}`;
    if (appliedProfileLocale.current === applied) return;
    appliedProfileLocale.current = applied;
    if (loaded.locale !== currentLanguage(i18n)) await changeLanguage(loaded.locale);
  }, [session, i18n]);

  const refreshDevice = useCallback(async () => {
    if (!session) {
      setDeviceState(null);
      setDeviceLookupDone(false);
      return;
    }
    setDeviceLookupDone(false);
    const { loadCurrentDevice } = await authBackend();
    const found = await loadCurrentDevice(session.user.id);
    setDeviceState(found);
    setDeviceLookupDone(true);
  }, [session]);

  // Profile and device follow every new session value and every language change.
  useEffect(() => {
    if (!session) {
      appliedProfileLocale.current = null;
      setProfile(null);
      setDeviceState(null);
      setDeviceLookupDone(false);
      return;
    }
    refreshProfile().catch((err: unknown) => console.error("refreshProfile failed", err));
    refreshDevice().catch((err: unknown) => {
      console.error("refreshDevice failed", err);
      setDeviceLookupDone(true);
    });
  }, [session, language, refreshProfile, refreshDevice]);

  // Presence: a stored "offline" turns "online" once per sign-in; unload writes "offline".
  useEffect(() => {
    if (!session) {
      lastUserId.current = null;
      return;
    }
    if (!profile) return;
    const newUser = lastUserId.current !== session.user.id;
    lastUserId.current = session.user.id;
    if (shouldFlipOnline(profile.presenceState, newUser)) {
      authBackend()
        .then(({ supabaseClient }) => updateProfile(supabaseClient, { presenceState: "online" }))
        .then(() => refreshProfile())
        .catch((err: unknown) => console.error("auto online flip failed", err));
    }
    const onUnload = () => {
      // Sent while the page still runs: a profile means the backend side is in.
      if (loadedBackend && writesOfflineOnUnload(profile.presenceState)) {
        updateProfile(loadedBackend.supabaseClient, { presenceState: "offline" }).catch(() => undefined);
      }
    };
    window.addEventListener("beforeunload", onUnload);
    window.addEventListener("pagehide", onUnload);
    return () => {
      window.removeEventListener("beforeunload", onUnload);
      window.removeEventListener("pagehide", onUnload);
    };
  }, [session, profile, refreshProfile]);

  const deviceId = device?.id ?? null;

  // Heartbeat on the device row, which other users read as presence.
  useEffect(() => {
    if (!session || !deviceId) return;
    const beat = () => {
      authBackend()
        .then(({ supabaseClient, touchDevice }) => touchDevice(supabaseClient, deviceId))
        .catch((err: unknown) => console.warn("presence heartbeat failed", err));
    };
    const onVisibility = () => {
      if (document.visibilityState === "visible") beat();
    };
    beat();
    const timer = window.setInterval(beat, heartbeatIntervalMs);
    window.addEventListener("focus", beat);
    window.addEventListener("online", beat);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", beat);
      window.removeEventListener("online", beat);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [session, deviceId]);

  useEffect(() => {
    if (deviceId) void authBackend().then(({ registerWebPush }) => registerWebPush(deviceId));
  }, [deviceId]);

  const signOut = useCallback(async () => {
    const { supabaseClient } = await authBackend();
    try {
      await updateProfile(supabaseClient, { presenceState: "offline" });
    } catch (err) {
      console.warn("offline update before sign-out failed", err);
    }
    await signOutLocal(supabaseClient);
  }, []);

  const value = useMemo<AuthContextValue>(
    () => ({
      session,
      profile,
      device,
      ready,
      deviceLookupDone,
      refreshProfile,
      refreshDevice,
      setDevice: setDeviceState,
      signOut,
    }),
    [session, profile, device, ready, deviceLookupDone, refreshProfile, refreshDevice, signOut],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}
