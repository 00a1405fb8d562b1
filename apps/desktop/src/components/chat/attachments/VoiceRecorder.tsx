import { memo, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  elapsedSeconds,
  levelBarPercent,
  levelFftSize,
  levelFromBins,
  levelSmoothing,
  pickRecorderMime,
  recorderTickMs,
  secondsLeft,
  voiceFileName,
  voiceNoteMaxSeconds,
} from "../../../lib/attachments/voiceRecording";
import { formatClock } from "../../../lib/attachments/media";
import { IconMic, IconX } from "../../ui/icons";
import { Spinner } from "../../ui/Spinner";

// Records a voice note of at most a minute from the microphone and hands it over as a file. The
// microphone is released as soon as the recorder stops, before the file is handed over.

type RecorderState = "idle" | "recording" | "finalizing";

interface Session {
  stream: MediaStream;
  recorder: MediaRecorder;
  chunks: Blob[];
  cancelled: boolean;
  startedAt: number;
  meter: { context: AudioContext; analyser: AnalyserNode } | null;
}

function buildMeter(stream: MediaStream): Session["meter"] {
  try {
    const context = new AudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = levelFftSize;
    analyser.smoothingTimeConstant = levelSmoothing;
    context.createMediaStreamSource(stream).connect(analyser);
    return { context, analyser };
  } catch {
    return null;
  }
}

export const VoiceRecorder = memo(function VoiceRecorder({
  onComplete,
  disabled = false,
}: {
  onComplete: (file: File) => Promise<void> | void;
  disabled?: boolean;
}) {
  const { t } = useTranslation("app");
  const [state, setState] = useState<RecorderState>("idle");
  const [elapsed, setElapsed] = useState(0);
  const [level, setLevel] = useState(0);
  const session = useRef<Session | null>(null);
  const completeRef = useRef(onComplete);
  completeRef.current = onComplete;
  const mounted = useRef(true);

  const release = useCallback((s: Pick<Session, "stream" | "meter"> | null) => {
    if (!s) return;
    for (const track of s.stream.getTracks()) track.stop();
    if (s.meter) void s.meter.context.close().catch(() => undefined);
    s.meter = null;
    if (mounted.current) setLevel(0);
  }, []);

  const backToIdle = useCallback(() => {
    if (!mounted.current) return;
    setState("idle");
    setElapsed(0);
  }, []);

  const stop = useCallback(() => {
    const s = session.current;
    if (s && s.recorder.state !== "inactive") s.recorder.stop();
  }, []);

  const start = async () => {
    if (disabled || state !== "idle") return;
    let stream: MediaStream | null = null;
    let meter: Session["meter"] = null;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      meter = buildMeter(stream);
      const mime = pickRecorderMime();
      const recorder = mime ? new MediaRecorder(stream, { mimeType: mime }) : new MediaRecorder(stream);
      const s: Session = { stream, recorder, chunks: [], cancelled: false, startedAt: 0, meter };
      recorder.ondataavailable = (event) => {
        if (event.data.size > 0) s.chunks.push(event.data);
      };
      recorder.onstop = () => {
        const blob = new Blob(s.chunks, { type: recorder.mimeType || "audio/webm" });
        s.chunks = [];
        release(s);
        if (session.current === s) session.current = null;
        if (s.cancelled || blob.size === 0) {
          backToIdle();
          return;
        }
        if (mounted.current) setState("finalizing");
        const file = new File([blob], voiceFileName(blob.type), { type: blob.type });
        void Promise.resolve()
          .then(() => completeRef.current(file))
          .catch(() => undefined)
          .finally(backToIdle);
      };
      session.current = s;
      recorder.start();
      s.startedAt = Date.now();
      setElapsed(0);
      setState("recording");
    } catch (err) {
      if (stream) release({ stream, meter });
      session.current = null;
      console.warn("VoiceRecorder.start failed", err);
      backToIdle();
    }
  };

  const cancel = () => {
    const s = session.current;
    if (!s) return;
    s.cancelled = true;
    if (s.recorder.state !== "inactive") s.recorder.stop();
    else {
      release(s);
      session.current = null;
      backToIdle();
    }
  };

  // The clock and the automatic stop at the limit; the level follows every frame.
  useEffect(() => {
    if (state !== "recording") return;
    const tick = setInterval(() => {
      const s = session.current;
      if (!s) return;
      const seconds = Math.min(voiceNoteMaxSeconds, elapsedSeconds(s.startedAt, Date.now()));
      setElapsed(seconds);
      if (seconds >= voiceNoteMaxSeconds) stop();
    }, recorderTickMs);
    let frame = 0;
    const bins = new Uint8Array(levelFftSize / 2);
    const follow = () => {
      const analyser = session.current?.meter?.analyser;
      if (analyser) {
        analyser.getByteFrequencyData(bins);
        setLevel(levelFromBins(bins));
      }
      frame = requestAnimationFrame(follow);
    };
    frame = requestAnimationFrame(follow);
    return () => {
      clearInterval(tick);
      cancelAnimationFrame(frame);
    };
  }, [state, stop]);

  // Leaving the page mid-recording sends nothing and frees the microphone.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      const s = session.current;
      if (!s) return;
      s.cancelled = true;
      if (s.recorder.state !== "inactive") s.recorder.stop();
      release(s);
      session.current = null;
    };
  }, [release]);

  if (state === "finalizing") {
    return (
      <div className="flex h-10 shrink-0 items-center gap-2 px-2 text-xs text-fg-muted" role="status">
        <Spinner className="h-4 w-4" />
        {t("voice.sending")}
      </div>
    );
  }
  if (state === "recording") {
    return (
      <div
        role="group"
        aria-label={t("voice.recording")}
        data-voice-recording=""
        className="flex h-10 shrink-0 items-center gap-2 rounded-full bg-red-500/15 px-2 text-xs text-red-600 dark:text-red-400"
      >
        <span className="h-2.5 w-2.5 animate-pulse rounded-full bg-red-500" />
        <span className="tabular-nums" data-voice-elapsed="">
          {formatClock(elapsed)}
        </span>
        <span className="h-1.5 w-20 overflow-hidden rounded-full bg-red-500/20">
          <span
            className="block h-full rounded-full bg-red-500"
            style={{ width: `${levelBarPercent(level)}%` }}
          />
        </span>
        <span className="tabular-nums" data-voice-remaining="">
          {t("voice.remaining", { seconds: secondsLeft(elapsed) })}
        </span>
        <button
          type="button"
          aria-label={t("voice.cancel_label")}
          title={t("voice.cancel")}
          onClick={cancel}
          className="flex h-7 w-7 items-center justify-center rounded-full hover:bg-red-500/20"
        >
          <IconX className="h-4 w-4" />
        </button>
        <button
          type="button"
          aria-label={t("voice.send_label")}
          title={t("voice.send")}
          onClick={stop}
          className="flex h-7 w-7 items-center justify-center rounded-full bg-accent text-accent-fg hover:bg-accent/90"
        >
          <IconMic className="h-4 w-4" />
        </button>
      </div>
    );
  }
  return (
    <button
      type="button"
      disabled={disabled}
      aria-label={t("voice.record")}
      title={t("voice.record")}
      onClick={() => void start()}
      className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg text-fg-muted hover:bg-surface-2 hover:text-fg disabled:opacity-40"
    >
      <IconMic className="h-5 w-5" />
    </button>
  );
});
