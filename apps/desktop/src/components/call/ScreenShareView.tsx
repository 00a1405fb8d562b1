import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { RemoteScreenShare } from "../../lib/call/engine/engine";
import { initialOf } from "../../lib/call/avatarTone";
import { useCall } from "../../providers/CallProvider";
import { IconFullscreen, IconScreenShare } from "../ui/icons";

interface AttachableTrack {
  attach(element: HTMLMediaElement): HTMLMediaElement;
  detach(element: HTMLMediaElement): HTMLMediaElement;
}

/** The shared video, attached only while it shows, so unwatched shares cost no decoding. */
function ShareVideo({ track, onDoubleClick }: { track: AttachableTrack; onDoubleClick: () => void }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    track.attach(el);
    return () => void track.detach(el);
  }, [track]);
  return (
    <video
      ref={ref}
      autoPlay
      playsInline
      muted
      onDoubleClick={onDoubleClick}
      data-testid="screen-share-video"
      className="h-full w-full bg-black object-contain"
    />
  );
}

/** Another participant's screen share: nothing of it plays until the viewer chooses to watch. */
export function ScreenShareView({
  share,
  avatarUrl,
  displayName,
}: {
  share: RemoteScreenShare;
  avatarUrl: string | null;
  displayName: string;
}) {
  const { t } = useTranslation(["app"]);
  const { watchingShareUserIds, watchShare } = useCall();
  const [enlarged, setEnlarged] = useState(false);
  const watched = watchingShareUserIds.has(share.participantId);

  useEffect(() => {
    if (!enlarged) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        setEnlarged(false);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [enlarged]);
  useEffect(() => {
    if (!watched) setEnlarged(false);
  }, [watched]);

  const header = (
    <div className="flex items-center gap-2 bg-emerald-600/90 px-2 py-1 text-xs text-white">
      <IconScreenShare className="h-3.5 w-3.5" />
      <span className="min-w-0 flex-1 truncate">
        {t("app:call.is_sharing_screen", { name: displayName })}
      </span>
      {watched ? (
        <button
          type="button"
          aria-label={t("app:call.fullscreen")}
          title={t("app:call.fullscreen")}
          onClick={() => setEnlarged((v) => !v)}
          className="rounded p-0.5 hover:bg-white/20"
        >
          <IconFullscreen className="h-3.5 w-3.5" />
        </button>
      ) : null}
    </div>
  );

  return (
    <div
      data-testid="screen-share-view"
      data-user-id={share.participantId}
      data-watched={watched}
      data-enlarged={enlarged}
      className={
        enlarged
          ? "fixed inset-0 z-[90] flex flex-col bg-black"
          : "flex h-full min-h-[120px] flex-col overflow-hidden rounded-[14px] border border-emerald-500/60 bg-black"
      }
    >
      {header}
      <div className="relative min-h-0 flex-1">
        {watched ? (
          <ShareVideo track={share.track as AttachableTrack} onDoubleClick={() => setEnlarged((v) => !v)} />
        ) : (
          <button
            type="button"
            aria-label={t("app:call.watch_screen")}
            onClick={() => watchShare(share.participantId)}
            className="group relative flex aspect-video h-full w-full items-center justify-center overflow-hidden"
          >
            {avatarUrl ? (
              <img
                src={avatarUrl}
                alt=""
                className="absolute inset-0 h-full w-full scale-110 object-cover blur-md"
              />
            ) : (
              <span className="absolute inset-0 flex items-center justify-center bg-gradient-to-br from-emerald-700 to-slate-900 text-5xl font-bold text-white/40">
                {initialOf(displayName)}
              </span>
            )}
            <span className="absolute inset-0 bg-black/40" />
            <span className="relative flex flex-col items-center gap-1 text-sm text-white">
              <span className="flex h-12 w-12 items-center justify-center rounded-full bg-emerald-500 text-xl group-hover:bg-emerald-400">
                {/* As text: the emoji font would draw it as a coloured button. */}
                {"▶\uFE0E"}
              </span>
              {t("app:call.watch_screen")}
            </span>
          </button>
        )}
      </div>
    </div>
  );
}
