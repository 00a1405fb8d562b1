import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  getParticipantVolume,
  onParticipantVolumesChange,
  setParticipantVolume,
} from "../../lib/call/participantVolumes";
import { getShareVolume, onShareVolumesChange, setShareVolume } from "../../lib/call/shareVolumes";
import { useCall } from "../../providers/CallProvider";
import { IconMicOff, IconScreenShare, IconX } from "../ui/icons";
import { percent, placeMenu, useDismiss } from "./menuPlacement";

// The right-click menus of the call's tiles: a person's volume, and a screen share's volume, its
// sound and hiding it.

function useStoredVolume(
  userId: string,
  read: (userId: string) => number,
  subscribe: (listener: () => void) => () => void,
): number {
  const [volume, setVolume] = useState(() => read(userId));
  useEffect(() => {
    setVolume(read(userId));
    return subscribe(() => setVolume(read(userId)));
  }, [userId, read, subscribe]);
  return volume;
}

export function useParticipantVolume(userId: string): number {
  return useStoredVolume(userId, getParticipantVolume, onParticipantVolumesChange);
}

function useShareVolume(userId: string): number {
  return useStoredVolume(userId, getShareVolume, onShareVolumesChange);
}

export function VolumeSlider({
  label,
  value,
  onChange,
  showScale = true,
}: {
  label: string;
  value: number;
  onChange: (value: number) => void;
  showScale?: boolean;
}) {
  return (
    <div>
      <input
        type="range"
        min={0}
        max={2}
        step={0.01}
        value={value}
        aria-label={label}
        onChange={(e) => onChange(Number(e.target.value))}
        className="w-full accent-accent"
      />
      {showScale ? (
        <div className="flex justify-between text-[10px] text-fg-muted">
          <span>0%</span>
          <span>100%</span>
          <span>200%</span>
        </div>
      ) : null}
    </div>
  );
}

export function VolumeText({ volume }: { volume: number }) {
  const p = percent(volume);
  return <span className={`font-mono text-xs ${p.loud ? "text-amber-500" : "text-fg-muted"}`}>{p.text}</span>;
}

/** A small menu at the pointer, closed by a click outside or Escape. */
function TileMenu(props: {
  role: "dialog" | "menu";
  label: string;
  width: number;
  height: number;
  x: number;
  y: number;
  onClose: () => void;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(ref, props.onClose);
  const at = placeMenu(props.x, props.y, props.width, props.height);
  return (
    <div
      ref={ref}
      role={props.role}
      aria-label={props.label}
      className="fixed z-[80] rounded-xl border border-line bg-surface p-3 text-sm shadow-2xl"
      style={{ ...at, width: props.width }}
    >
      {props.children}
    </div>
  );
}

export function ParticipantVolumeMenu(props: {
  userId: string;
  displayName: string;
  x: number;
  y: number;
  onClose: () => void;
}) {
  const { t } = useTranslation(["app"]);
  const volume = useParticipantVolume(props.userId);
  const label = t("app:call.volume_of", { name: props.displayName });
  return (
    <TileMenu
      role="dialog"
      label={label}
      width={240}
      height={96}
      x={props.x}
      y={props.y}
      onClose={props.onClose}
    >
      <div className="mb-1 flex items-center justify-between gap-2">
        <span className="truncate font-semibold">{props.displayName}</span>
        <VolumeText volume={volume} />
      </div>
      <VolumeSlider label={label} value={volume} onChange={(v) => setParticipantVolume(props.userId, v)} />
    </TileMenu>
  );
}

export function ScreenShareMenu(props: {
  userId: string;
  displayName: string;
  hasAudio: boolean;
  x: number;
  y: number;
  onClose: () => void;
}) {
  const { t } = useTranslation(["app"]);
  const { screenShareAudioMutedIds, setScreenShareAudioMuted, dismissShare } = useCall();
  const volume = useShareVolume(props.userId);
  const muted = screenShareAudioMutedIds.has(props.userId);
  return (
    <TileMenu
      role="menu"
      label={t("app:call.share_menu_title", { name: props.displayName })}
      width={260}
      height={props.hasAudio ? 200 : 96}
      x={props.x}
      y={props.y}
      onClose={props.onClose}
    >
      <p className="mb-2 flex items-center gap-2 font-semibold">
        <IconScreenShare className="h-4 w-4 text-emerald-500" />
        <span className="truncate">{t("app:call.share_menu_owner", { name: props.displayName })}</span>
      </p>
      {props.hasAudio ? (
        <div className="mb-2 flex flex-col gap-1">
          <div className="flex items-center justify-between">
            <span>{t("app:call.share_volume")}</span>
            <VolumeText volume={volume} />
          </div>
          <VolumeSlider
            label={t("app:call.share_volume")}
            value={volume}
            onChange={(v) => setShareVolume(props.userId, v)}
          />
          <button
            type="button"
            role="menuitem"
            onClick={() => setScreenShareAudioMuted(props.userId, !muted)}
            className={`flex items-center gap-2 rounded-lg px-2 py-1.5 text-left hover:bg-surface-2 ${muted ? "text-red-500" : ""}`}
          >
            {muted ? <IconMicOff className="h-4 w-4" /> : null}
            {muted ? t("app:call.share_unmute_audio") : t("app:call.share_mute_audio")}
          </button>
        </div>
      ) : null}
      <button
        type="button"
        role="menuitem"
        onClick={() => {
          dismissShare(props.userId);
          props.onClose();
        }}
        className="flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-left text-red-500 hover:bg-red-500/10"
      >
        <IconX className="h-4 w-4" />
        {t("app:call.stop_watching")}
      </button>
    </TileMenu>
  );
}
