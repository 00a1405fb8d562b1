import { useEffect, useRef, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import {
  barPlayed,
  flatWaveform,
  formatClock,
  seekTarget,
  waveformBarHeight,
  waveformPeaks,
} from "../../../lib/attachments/media";
import type { AttachmentHandle } from "../../../lib/messages/payload";
import { IconMic } from "../../ui/icons";
import { Spinner } from "../../ui/Spinner";
import { AttachmentError } from "./AttachmentError";
import { useAttachment } from "./loadAttachment";
import { useObjectUrl } from "./useObjectUrl";

// Recordings made by a media recorder often carry no duration; seeking far past the end makes the
// element work it out.
const farSeekSeconds = 1_000_000_000;

/** The waveform and length of a voice note, decoded once; null when it does not decode. */
async function decodeWaveform(blob: Blob): Promise<{ peaks: number[]; duration: number } | null> {
  if (typeof AudioContext !== "function") return null;
  const context = new AudioContext();
  try {
    const audio = await context.decodeAudioData(await blob.arrayBuffer());
    return { peaks: waveformPeaks(audio.getChannelData(0)), duration: audio.duration };
  } catch {
    return null;
  } finally {
    void context.close().catch(() => undefined);
  }
}

function PlayIcon({ playing }: { playing: boolean }) {
  return (
    <svg viewBox="0 0 24 24" className="h-4 w-4" fill="currentColor" aria-hidden="true">
      {playing ? <path d="M7 5h4v14H7zM13 5h4v14h-4z" /> : <path d="M8 5v14l11-7z" />}
    </svg>
  );
}

export function VoiceNotePlayer({ handle }: { handle: AttachmentHandle }) {
  const { t } = useTranslation("app");
  const load = useAttachment(handle);
  const blob = load.state === "ready" ? load.blob : null;
  const url = useObjectUrl(blob);
  const audio = useRef<HTMLAudioElement>(null);
  const [peaks, setPeaks] = useState<readonly number[]>(flatWaveform);
  const [duration, setDuration] = useState(0);
  const [current, setCurrent] = useState(0);
  const [playing, setPlaying] = useState(false);

  useEffect(() => {
    setPeaks(flatWaveform);
    setDuration(0);
    setCurrent(0);
    if (!blob) return;
    let alive = true;
    void decodeWaveform(blob).then((wave) => {
      if (!alive || !wave) return;
      setPeaks(wave.peaks);
      if (Number.isFinite(wave.duration) && wave.duration > 0) setDuration(wave.duration);
    });
    return () => {
      alive = false;
    };
  }, [blob]);

  if (load.state === "failed") return <AttachmentError message={load.message} />;

  const progress = duration > 0 ? current / duration : 0;
  const toggle = () => {
    const element = audio.current;
    if (!element) return;
    if (element.paused)
      void element.play().catch((err: unknown) => console.warn("voice note play failed", err));
    else element.pause();
  };
  const seek = (event: MouseEvent<HTMLDivElement>) => {
    const element = audio.current;
    const box = event.currentTarget.getBoundingClientRect();
    const target = seekTarget(box.width > 0 ? (event.clientX - box.left) / box.width : 0, duration);
    if (!element || target === null) return;
    element.currentTime = target;
    setCurrent(target);
  };
  const takeDuration = (element: HTMLAudioElement, onlyUnknown: boolean) => {
    const d = element.duration;
    if (Number.isFinite(d) && d > 0) {
      if (!onlyUnknown || duration === 0) setDuration(d);
    }
  };

  return (
    <div className="flex w-[280px] max-w-full items-center gap-2" data-voice-note="">
      <button
        type="button"
        disabled={!url}
        aria-label={playing ? t("attachments.pause") : t("attachments.play")}
        title={playing ? t("attachments.pause") : t("attachments.play")}
        onClick={toggle}
        className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-accent text-accent-fg shadow hover:bg-accent/90 disabled:opacity-60"
      >
        {url ? <PlayIcon playing={playing} /> : <Spinner className="h-4 w-4" />}
      </button>
      <div
        role="slider"
        tabIndex={0}
        aria-label={t("attachments.position")}
        aria-valuemin={0}
        aria-valuemax={Math.max(1, Math.floor(duration))}
        aria-valuenow={Math.floor(current)}
        onClick={seek}
        className="flex h-6 min-w-0 flex-1 cursor-pointer items-center gap-px overflow-hidden"
      >
        {/* The bars share the room there is, so the length beside them always keeps its own. */}
        {peaks.map((value, i) => (
          <span
            key={i}
            data-played={barPlayed(i, progress) ? "" : undefined}
            className={`min-w-px max-w-[3px] flex-1 rounded-full ${barPlayed(i, progress) ? "bg-accent" : "bg-current opacity-40"}`}
            style={{ height: `${waveformBarHeight(value)}px` }}
          />
        ))}
      </div>
      <span
        className="flex shrink-0 items-center gap-1 text-[11px] tabular-nums opacity-80"
        data-voice-time=""
      >
        <IconMic className="h-3 w-3" />
        {formatClock(playing ? current : duration)}
      </span>
      {url ? (
        <audio
          ref={audio}
          src={url}
          preload="metadata"
          hidden
          onLoadedMetadata={(event) => {
            const element = event.currentTarget;
            if (Number.isFinite(element.duration)) takeDuration(element, true);
            else {
              element.currentTime = farSeekSeconds;
              setTimeout(() => {
                element.currentTime = 0;
              }, 0);
            }
          }}
          onDurationChange={(event) => takeDuration(event.currentTarget, false)}
          onTimeUpdate={(event) => {
            const time = event.currentTarget.currentTime;
            if (time < farSeekSeconds) setCurrent(time);
          }}
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
          onEnded={(event) => {
            setPlaying(false);
            event.currentTarget.currentTime = 0;
            setCurrent(0);
          }}
        />
      ) : null}
    </div>
  );
}
