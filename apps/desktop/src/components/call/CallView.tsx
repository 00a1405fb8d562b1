import {
  memo,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
} from "react";
import { useTranslation } from "react-i18next";
import { useActiveSpeakers } from "../../hooks/useActiveSpeakers";
import type { CallMode } from "../../lib/call/engine/state";
import { getPttSettings, onPttSettingsChange } from "../../lib/call/settings/stores";
import { sources } from "../../lib/call/libraryNames";
import { buildCallTiles, type CallTileModel } from "../../lib/call/tiles";
import { listSounds, onSoundboardChange } from "../../lib/soundboard/store";
import type { ConversationSummary } from "../../lib/conversations/conversations";
import { useAuth } from "../../providers/AuthProvider";
import { useCall } from "../../providers/CallProvider";
import { Spinner } from "../ui/Spinner";
import { IconLock, IconMicOff } from "../ui/icons";
import { CallControls } from "./CallControls";
import { ParticipantVolumeMenu, ScreenShareMenu } from "./CallMenus";
import { CallStage, TileContextMenu } from "./CallStage";
import { CallDuration } from "./CallTimer";
import { callTitle } from "./callTitle";
import { FullscreenCallView } from "./FullscreenCallView";
import { ParticipantsPopover } from "./ParticipantsPopover";
import { SoundboardPanel } from "./SoundboardPanel";

interface PersonMenu {
  userId: string;
  displayName: string;
  x: number;
  y: number;
}

/** How many sounds are stored, kept current; a failed read counts none. */
function useSoundCount(): number | null {
  const [count, setCount] = useState<number | null>(null);
  useEffect(() => {
    let live = true;
    const read = () =>
      listSounds()
        .then((list) => live && setCount(list.length))
        .catch(() => live && setCount(0));
    void read();
    const off = onSoundboardChange(() => void read());
    return () => {
      live = false;
      off();
    };
  }, []);
  return count;
}

const modes: readonly CallMode[] = ["grid", "focus", "fullscreen"];

export function CallModeSwitch({ mode, onChange }: { mode: CallMode; onChange: (mode: CallMode) => void }) {
  const { t } = useTranslation(["app"]);
  const label = {
    grid: t("app:call.mode_grid"),
    focus: t("app:call.mode_focus"),
    fullscreen: t("app:call.mode_fullscreen"),
  };
  return (
    <div className="flex rounded-lg bg-surface-2 p-0.5 text-xs" role="group">
      {modes.map((m) => (
        <button
          key={m}
          type="button"
          title={label[m]}
          aria-pressed={mode === m}
          onClick={() => onChange(m)}
          className={`rounded-md px-2 py-1 ${mode === m ? "bg-accent text-white" : "text-fg-muted hover:text-fg"}`}
        >
          {label[m]}
        </button>
      ))}
    </div>
  );
}

export function PushToTalkHint() {
  const { t } = useTranslation(["app"]);
  const [ptt, setPtt] = useState(getPttSettings);
  useEffect(() => onPttSettingsChange(setPtt), []);
  if (!ptt.enabled) return null;
  return (
    <p className="text-center text-xs text-fg-muted" data-testid="ptt-hint">
      {t("app:call.ptt_hint")}
      <kbd className="rounded border border-line bg-surface-2 px-1.5 py-0.5 font-mono">{ptt.keyLabel}</kbd>
    </p>
  );
}

export function MicErrorBanner({
  message,
  onRetry,
  onDismiss,
}: {
  message: string;
  onRetry: () => void;
  onDismiss: () => void;
}) {
  // The microphone's failure texts are German in every language; the banner's buttons go with
  // them, so that it never reads as two languages at once.
  return (
    <div
      role="alert"
      className="flex items-center gap-2 rounded-lg bg-red-600/15 px-3 py-2 text-sm text-red-600"
    >
      <IconMicOff className="h-4 w-4 shrink-0" />
      <span className="flex-1">{message}</span>
      <button type="button" onClick={onRetry} className="rounded px-2 py-0.5 font-medium hover:bg-red-600/10">
        Erneut versuchen
      </button>
      <button type="button" aria-label="Schließen" onClick={onDismiss} className="px-1">
        ×
      </button>
    </div>
  );
}

/** The conversation's call: tiles, controls and layouts, while it rings out, connects or runs. */
export const CallView = memo(function CallView({ conversation }: { conversation: ConversationSummary }) {
  const { t } = useTranslation(["app"]);
  const { session } = useAuth();
  const call = useCall();
  const { state } = call;
  const mine =
    (state.kind === "outgoing" ||
      state.kind === "connecting" ||
      state.kind === "connected" ||
      state.kind === "reconnecting") &&
    state.conversationId === conversation.id;
  const activeSpeakers = useActiveSpeakers(mine ? call.room : null);
  const [latestSpeaker, setLatestSpeaker] = useState<string | null>(null);
  const previousSpeakers = useRef<ReadonlySet<string>>(new Set());

  useEffect(() => {
    const newcomer = [...activeSpeakers].find((id) => !previousSpeakers.current.has(id));
    previousSpeakers.current = activeSpeakers;
    if (newcomer) setLatestSpeaker(newcomer);
  }, [activeSpeakers]);

  const [soundboardOpen, setSoundboardOpen] = useState(false);
  const [participantsOpen, setParticipantsOpen] = useState(false);
  const [personMenu, setPersonMenu] = useState<PersonMenu | null>(null);
  const [shareMenu, setShareMenu] = useState<(PersonMenu & { hasAudio: boolean }) | null>(null);
  const soundCount = useSoundCount();
  useEffect(() => {
    if (soundCount === 0) setSoundboardOpen(false);
  }, [soundCount]);

  const remoteSharerIds = useMemo(
    () =>
      new Set(
        call.remoteScreenShares
          .map((s) => s.participantId)
          .filter((id) => !call.dismissedShareUserIds.has(id)),
      ),
    [call.remoteScreenShares, call.dismissedShareUserIds],
  );

  const tiles = useMemo(
    () =>
      buildCallTiles({
        members: conversation.members,
        myId: session?.user.id ?? null,
        local: call.room?.localParticipant ?? null,
        remoteParticipants: call.remoteParticipants,
        isMuted: call.isMuted,
        isDeafened: call.isDeafened,
        remoteDeafen: call.remoteDeafen,
        remoteMute: call.remoteMute,
        isScreenSharing: call.isScreenSharing,
        isCameraEnabled: call.isCameraEnabled,
        remoteSharerIds,
      }),
    [conversation.members, session, call, remoteSharerIds],
  );

  const { remoteParticipants } = call;
  const onTileContextMenu = useCallback(
    (tile: CallTileModel, event: ReactMouseEvent) => {
      if (tile.self) return;
      event.preventDefault();
      const at = { userId: tile.userId, x: event.clientX, y: event.clientY };
      if (tile.kind === "user") {
        setShareMenu(null);
        setPersonMenu({ ...at, displayName: tile.displayName });
        return;
      }
      const sharer = remoteParticipants.find((p) => p.identity === tile.userId);
      const hasAudio = sharer
        ? [...sharer.audioTrackPublications.values()].some((p) => p.source === sources.screenShareAudio)
        : false;
      setPersonMenu(null);
      setShareMenu({ ...at, displayName: tile.displayName.replace(/ · Bildschirm$/, ""), hasAudio });
    },
    [remoteParticipants],
  );

  if (!mine) return null;
  const live = state.kind === "connected" || state.kind === "reconnecting";
  const muted = call.isMuted || !(call.room?.localParticipant.isMicrophoneEnabled ?? false);
  const onFocusTile = (id: string, fromGrid: boolean) => {
    call.setFocusedId(id);
    if (fromGrid && call.callMode === "grid") call.setCallMode("focus");
  };
  const banner = call.micError ? (
    <MicErrorBanner message={call.micError} onRetry={call.retryMic} onDismiss={call.clearMicError} />
  ) : null;
  const controls = (large: boolean) => (
    <CallControls
      muted={muted}
      video={call.isCameraEnabled}
      deafened={call.isDeafened}
      sharing={call.isScreenSharing}
      onToggleMute={call.toggleMute}
      onToggleVideo={call.toggleCamera}
      onToggleDeafen={call.toggleDeafen}
      onToggleShare={call.isScreenSharing ? call.stopScreenShare : () => call.startScreenShare()}
      onToggleSoundboard={soundCount ? () => setSoundboardOpen((v) => !v) : undefined}
      soundboardOpen={soundboardOpen}
      onOpenParticipants={() => setParticipantsOpen((v) => !v)}
      onHangup={call.hangup}
      participantsOpen={participantsOpen}
      glass={large}
      large={large}
      disabledMedia={!live}
    />
  );
  const overlays = (
    <>
      {personMenu ? <ParticipantVolumeMenu {...personMenu} onClose={() => setPersonMenu(null)} /> : null}
      {shareMenu ? <ScreenShareMenu {...shareMenu} onClose={() => setShareMenu(null)} /> : null}
      {soundboardOpen ? <SoundboardPanel onClose={() => setSoundboardOpen(false)} /> : null}
      <ParticipantsPopover
        open={participantsOpen}
        rows={tiles
          .filter((x) => x.kind === "user")
          .map((x) => ({
            userId: x.userId,
            displayName: x.displayName,
            avatarUrl: x.avatarUrl,
            self: x.self,
            muted: x.muted,
            deafened: x.deafened,
          }))}
        activeSpeakers={activeSpeakers}
        onClose={() => setParticipantsOpen(false)}
      />
    </>
  );
  const anyOpen = soundboardOpen || participantsOpen || personMenu !== null || shareMenu !== null;

  if (call.callMode === "fullscreen") {
    return (
      <TileContextMenu.Provider value={onTileContextMenu}>
        <FullscreenCallView
          tiles={tiles}
          focusedId={call.focusedId}
          latestSpeaker={latestSpeaker}
          activeSpeakers={activeSpeakers}
          e2ee={call.isE2EEActive}
          onToggleFocus={(id) => call.setFocusedId(call.focusedId === id ? null : id)}
          controls={controls(true)}
          banner={banner}
          keepControlsVisible={call.micError !== null || anyOpen}
        />
        {overlays}
      </TileContextMenu.Provider>
    );
  }

  const height =
    call.callMode === "focus" ? "h-[75vh] min-h-[420px]" : "h-[50vh] min-h-[280px] max-h-[420px]";
  return (
    <TileContextMenu.Provider value={onTileContextMenu}>
      <section
        aria-label={t("app:call.in_call")}
        data-call-state={state.kind}
        className={`flex shrink-0 flex-col gap-2 border-b border-line bg-surface p-3 ${height}`}
      >
        <div className="flex items-center gap-2">
          <div className="min-w-0 flex-1">
            <p className="flex items-center gap-1.5 truncate text-sm font-semibold">
              <span className="truncate">{callTitle(conversation, t("app:chats.new_group"))}</span>
              <span className="text-fg-muted">·</span>
              {state.kind === "connected" ? (
                <CallDuration startedAt={state.startedAt} />
              ) : (
                <span className="flex items-center gap-1 font-normal text-fg-muted" data-testid="call-status">
                  <Spinner className="h-3.5 w-3.5" />
                  {state.kind === "outgoing"
                    ? t("app:call.outgoing_ringing")
                    : state.kind === "connecting"
                      ? t("app:call.connecting")
                      : t("app:call.reconnecting")}
                </span>
              )}
            </p>
            {call.isE2EEActive ? (
              <p className="flex items-center gap-1 text-xs text-emerald-600" data-testid="call-e2ee">
                <IconLock className="h-3.5 w-3.5" />
                {t("app:call.e2ee_active")}
              </p>
            ) : null}
          </div>
          <CallModeSwitch mode={call.callMode} onChange={call.setCallMode} />
        </div>
        {banner}
        <div className="min-h-0 flex-1">
          <CallStage
            tiles={tiles}
            mode={call.callMode}
            focusedId={call.focusedId}
            activeSpeakers={activeSpeakers}
            e2ee={call.isE2EEActive}
            onFocusTile={onFocusTile}
          />
        </div>
        {controls(false)}
        <PushToTalkHint />
        {overlays}
      </section>
    </TileContextMenu.Provider>
  );
});
