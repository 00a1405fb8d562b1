import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { avatarToneFor, initialOf, tileAvatarClass } from "../../lib/call/avatarTone";
import { IconCrown, IconHeadphonesOff, IconLock, IconMicOff } from "../ui/icons";

export interface ParticipantTileProps {
  userId: string;
  displayName: string;
  avatarUrl: string | null;
  me: boolean;
  muted: boolean;
  deafened: boolean;
  speaking: boolean;
  video: boolean;
  videoTrack: MediaStreamTrack | null;
  e2ee: boolean;
  size?: "default" | "small";
  focused?: boolean;
  onClick?: () => void;
  onContextMenu?: (e: React.MouseEvent) => void;
}

function TileVideo({ track, mirrored }: { track: MediaStreamTrack; mirrored: boolean }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.srcObject = new MediaStream([track]);
    return () => {
      el.srcObject = null;
    };
  }, [track]);
  return (
    <video
      ref={ref}
      autoPlay
      playsInline
      muted
      data-testid="tile-video"
      className={`h-full w-full object-cover ${mirrored ? "-scale-x-100" : ""}`}
    />
  );
}

/** One person in the call: camera or avatar, the speaking ring, and the mute and deafen marks. */
export function ParticipantTile(props: ParticipantTileProps) {
  const { t } = useTranslation(["app"]);
  const small = props.size === "small";
  const tone = avatarToneFor(props.userId);
  const border =
    props.speaking && props.video
      ? "border-emerald-500 shadow-[0_0_18px_rgba(16,185,129,0.45)]"
      : props.focused
        ? "border-accent"
        : "border-line hover:border-accent";
  const circle = small ? "h-11 w-11 text-base" : "h-[72px] w-[72px] text-2xl";
  const avatar = (
    <span
      className={`relative flex items-center justify-center overflow-hidden rounded-full font-semibold ${circle} ${tileAvatarClass[tone]} ${props.speaking ? "ring-4 ring-emerald-500 animate-pulse" : ""}`}
    >
      {props.avatarUrl ? (
        <img src={props.avatarUrl} alt="" className="h-full w-full object-cover" />
      ) : (
        initialOf(props.displayName)
      )}
    </span>
  );
  return (
    <div
      data-testid="participant-tile"
      data-user-id={props.userId}
      data-speaking={props.speaking ? "true" : "false"}
      data-muted={props.muted ? "true" : "false"}
      data-deafened={props.deafened ? "true" : "false"}
      onClick={props.onClick}
      onContextMenu={props.onContextMenu}
      className={`relative flex h-full min-h-[120px] flex-col overflow-hidden rounded-[14px] border bg-surface-2 ${border} ${props.onClick ? "cursor-pointer" : ""} ${small ? "min-w-[140px]" : ""}`}
    >
      <div className="relative flex flex-1 items-center justify-center">
        {props.video ? (
          <div className="absolute inset-0 flex items-center justify-center bg-black">
            {props.videoTrack ? (
              <TileVideo track={props.videoTrack} mirrored={props.me} />
            ) : (
              <div className="flex h-full w-full items-center justify-center bg-gradient-to-br from-surface-3 to-black">
                {avatar}
              </div>
            )}
          </div>
        ) : (
          avatar
        )}
        {props.speaking && props.video ? (
          <div className="pointer-events-none absolute inset-0 rounded-[14px] shadow-[inset_0_0_0_3px_rgb(16,185,129),inset_0_0_20px_rgba(16,185,129,0.5)]" />
        ) : null}
      </div>
      <div className="relative flex items-center gap-1.5 bg-black/40 px-2.5 py-1.5 text-xs text-white">
        {props.me ? <IconCrown className="h-3.5 w-3.5 shrink-0 text-amber-300" /> : null}
        <span className="truncate">
          {props.displayName}
          {props.me ? t("app:call.you_suffix") : ""}
        </span>
        {props.e2ee ? (
          <span role="img" aria-label={t("app:call.e2ee_short")} title={t("app:call.e2ee_short")}>
            <IconLock className="h-3.5 w-3.5 text-emerald-300" />
          </span>
        ) : null}
        <span className="ml-auto flex gap-1">
          {props.muted ? (
            <span role="img" aria-label={t("app:call.mic_muted")} className="rounded bg-red-600 p-0.5">
              <IconMicOff className="h-3.5 w-3.5" />
            </span>
          ) : null}
          {props.deafened ? (
            <span role="img" aria-label={t("app:call.sound_off")} className="rounded bg-red-600 p-0.5">
              <IconHeadphonesOff className="h-3.5 w-3.5" />
            </span>
          ) : null}
        </span>
      </div>
    </div>
  );
}
