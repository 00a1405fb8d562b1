import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { avatarToneFor, initialOf, tileAvatarClass } from "../../lib/call/avatarTone";
import { setParticipantVolume } from "../../lib/call/participantVolumes";
import { IconHeadphonesOff, IconMicOff, IconUsers, IconX } from "../ui/icons";
import { useParticipantVolume, VolumeSlider, VolumeText } from "./CallMenus";
import { useDismiss } from "./menuPlacement";

export interface ParticipantRow {
  userId: string;
  displayName: string;
  avatarUrl: string | null;
  self: boolean;
  muted: boolean;
  deafened: boolean;
}

function Row({ row, speaking }: { row: ParticipantRow; speaking: boolean }) {
  const { t } = useTranslation(["app"]);
  const volume = useParticipantVolume(row.userId);
  const label = t("app:call.volume_of", { name: row.displayName });
  return (
    <li className="flex flex-col gap-1 py-2" data-testid="participant-row" data-user-id={row.userId}>
      <div className="flex items-center gap-2">
        <span
          className={`flex h-8 w-8 shrink-0 items-center justify-center overflow-hidden rounded-full text-xs font-semibold ${tileAvatarClass[avatarToneFor(row.userId)]} ${speaking ? "ring-2 ring-emerald-500" : ""}`}
        >
          {row.avatarUrl ? (
            <img src={row.avatarUrl} alt="" className="h-full w-full object-cover" />
          ) : (
            initialOf(row.displayName)
          )}
        </span>
        <span className="min-w-0 flex-1 truncate">
          {row.displayName}
          {row.self ? <span className="ml-1 text-fg-muted">{t("app:call.you_marker")}</span> : null}
        </span>
        {row.muted ? (
          <span
            title={t("app:call.mic_muted")}
            aria-label={t("app:call.mic_muted")}
            className="rounded bg-red-600/90 p-0.5 text-white"
          >
            <IconMicOff className="h-3.5 w-3.5" />
          </span>
        ) : null}
        {row.deafened ? (
          <span
            title={t("app:call.sound_off")}
            aria-label={t("app:call.sound_off")}
            className="rounded bg-red-600/90 p-0.5 text-white"
          >
            <IconHeadphonesOff className="h-3.5 w-3.5" />
          </span>
        ) : null}
      </div>
      {row.self ? null : (
        <div className="flex items-center gap-2 pl-10">
          <div className="flex-1">
            <VolumeSlider
              label={label}
              value={volume}
              showScale={false}
              onChange={(v) => setParticipantVolume(row.userId, v)}
            />
          </div>
          <VolumeText volume={volume} />
        </div>
      )}
    </li>
  );
}

/** Everyone in the call with their marks and, for the others, their volume. */
export function ParticipantsPopover(props: {
  open: boolean;
  rows: readonly ParticipantRow[];
  activeSpeakers: ReadonlySet<string>;
  onClose: () => void;
}) {
  const { t } = useTranslation(["app", "common"]);
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(ref, props.onClose, '[data-trigger="participants"]');
  if (!props.open) return null;
  return (
    <div
      ref={ref}
      role="dialog"
      aria-label={t("app:call.participants")}
      className="fixed bottom-20 right-5 z-[80] flex max-h-[60vh] w-[300px] flex-col rounded-2xl border border-line bg-surface p-3 text-sm shadow-2xl"
    >
      <div className="mb-1 flex items-center gap-2 font-semibold">
        <IconUsers className="h-4 w-4" />
        <span className="flex-1">
          {t("app:call.participants")} · {props.rows.length}
        </span>
        <button
          type="button"
          aria-label={t("common:close")}
          onClick={props.onClose}
          className="rounded p-1 hover:bg-surface-2"
        >
          <IconX className="h-4 w-4" />
        </button>
      </div>
      {props.rows.length === 0 ? (
        <p className="text-fg-muted">{t("app:call.no_participants")}</p>
      ) : (
        <ul className="divide-y divide-line overflow-y-auto">
          {props.rows.map((row) => (
            <Row key={row.userId} row={row} speaking={props.activeSpeakers.has(row.userId)} />
          ))}
        </ul>
      )}
    </div>
  );
}
