import type { MouseEvent as ReactMouseEvent, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  IconHeadphones,
  IconHeadphonesOff,
  IconMic,
  IconMicOff,
  IconMusic,
  IconPhoneOff,
  IconScreenShare,
  IconUsers,
  IconVideo,
} from "../ui/icons";

export interface CallControlButtonProps {
  label: string;
  onClick: () => void;
  onContextMenu?: (event: ReactMouseEvent) => void;
  disabled?: boolean;
  active?: boolean;
  activeTone?: "accent" | "danger";
  tone?: "default" | "danger";
  glass?: boolean;
  wide?: boolean;
  large?: boolean;
  dataTrigger?: string;
  children: ReactNode;
}

export function CallControlButton(props: CallControlButtonProps) {
  const size = props.large
    ? props.wide
      ? "h-12 w-[72px]"
      : "h-12 w-12"
    : props.wide
      ? "h-9 w-[54px]"
      : "h-9 w-9";
  const colours =
    props.tone === "danger"
      ? "bg-red-600 text-white hover:bg-red-500"
      : props.active
        ? props.activeTone === "danger"
          ? "bg-red-600/90 text-white"
          : "bg-accent text-white"
        : props.glass
          ? "bg-white/10 text-white hover:bg-white/20 backdrop-blur"
          : "bg-surface-2 text-fg hover:bg-surface-3";
  return (
    <button
      type="button"
      aria-label={props.label}
      title={props.label}
      aria-pressed={props.active ?? false}
      data-trigger={props.dataTrigger}
      disabled={props.disabled}
      onClick={props.onClick}
      onContextMenu={props.onContextMenu}
      className={`flex items-center justify-center rounded-full transition disabled:cursor-not-allowed disabled:opacity-40 ${size} ${colours}`}
    >
      {props.children}
    </button>
  );
}

export interface CallControlsProps {
  muted: boolean;
  video: boolean;
  deafened: boolean;
  sharing: boolean;
  onToggleShare: () => void;
  onToggleSoundboard?: () => void;
  soundboardOpen: boolean;
  onToggleMute: () => void;
  onToggleVideo: () => void;
  onToggleDeafen: () => void;
  onHangup: () => void;
  onOpenParticipants?: () => void;
  participantsOpen: boolean;
  glass?: boolean;
  large?: boolean;
  disabledMedia: boolean;
}

/** The call's buttons: microphone, deafen, camera, screen, soundboard, participants and hang up. */
export function CallControls(props: CallControlsProps) {
  const { t } = useTranslation(["app"]);
  const icon = props.large ? "h-6 w-6" : "h-[18px] w-[18px]";
  const common = { glass: props.glass, large: props.large };
  return (
    <div className="flex items-center justify-center gap-2" role="toolbar" aria-label={t("app:call.in_call")}>
      <CallControlButton
        {...common}
        label={props.muted ? t("app:call.unmute") : t("app:call.mute")}
        active={props.muted}
        activeTone="danger"
        disabled={props.disabledMedia}
        onClick={props.onToggleMute}
      >
        {props.muted ? <IconMicOff className={icon} /> : <IconMic className={icon} />}
      </CallControlButton>
      <CallControlButton
        {...common}
        label={props.deafened ? t("app:call.undeafen") : t("app:call.deafen")}
        active={props.deafened}
        activeTone="danger"
        onClick={props.onToggleDeafen}
      >
        {props.deafened ? <IconHeadphonesOff className={icon} /> : <IconHeadphones className={icon} />}
      </CallControlButton>
      <CallControlButton
        {...common}
        label={t("app:call.camera")}
        active={props.video}
        activeTone="accent"
        disabled={props.disabledMedia}
        onClick={props.onToggleVideo}
      >
        <IconVideo className={icon} />
      </CallControlButton>
      <CallControlButton
        {...common}
        label={props.sharing ? t("app:call.stop_share_screen") : t("app:call.share_screen")}
        active={props.sharing}
        activeTone="accent"
        disabled={props.disabledMedia}
        onClick={props.onToggleShare}
      >
        <IconScreenShare className={icon} />
      </CallControlButton>
      {props.onToggleSoundboard ? (
        <CallControlButton
          {...common}
          label={t("app:soundboard.toggle")}
          active={props.soundboardOpen}
          onClick={props.onToggleSoundboard}
        >
          <IconMusic className={icon} />
        </CallControlButton>
      ) : null}
      {props.onOpenParticipants ? (
        <CallControlButton
          {...common}
          label={t("app:call.participants")}
          active={props.participantsOpen}
          dataTrigger="participants"
          onClick={props.onOpenParticipants}
        >
          <IconUsers className={icon} />
        </CallControlButton>
      ) : null}
      <CallControlButton {...common} wide tone="danger" label={t("app:call.hangup")} onClick={props.onHangup}>
        <IconPhoneOff className={icon} />
      </CallControlButton>
    </div>
  );
}
