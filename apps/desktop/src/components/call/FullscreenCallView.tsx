import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { gridClassFor, pageOf, sortFullscreenTiles } from "../../lib/call/layout";
import type { CallTileModel } from "../../lib/call/tiles";
import { CallTileView } from "./CallStage";

const exitHintMs = 3500;
const controlsHideMs = 5000;

export interface FullscreenCallViewProps {
  tiles: readonly CallTileModel[];
  focusedId: string | null;
  latestSpeaker: string | null;
  activeSpeakers: ReadonlySet<string>;
  e2ee: boolean;
  onToggleFocus: (id: string) => void;
  controls: ReactNode;
  banner: ReactNode;
  keepControlsVisible: boolean;
}

/** The call over the whole window: the focused or latest speaker big, else pages of twelve. */
export function FullscreenCallView(props: FullscreenCallViewProps) {
  const { t } = useTranslation(["app"]);
  const [page, setPage] = useState(0);
  const [stripHidden, setStripHidden] = useState(false);
  const [hint, setHint] = useState(true);
  const [controlsShown, setControlsShown] = useState(true);
  const [moveSeq, setMoveSeq] = useState(0);

  useEffect(() => {
    const timer = window.setTimeout(() => setHint(false), exitHintMs);
    return () => window.clearTimeout(timer);
  }, []);
  useEffect(() => {
    const timer = window.setTimeout(() => setControlsShown(false), controlsHideMs);
    return () => window.clearTimeout(timer);
  }, [moveSeq]);
  const onMove = () => {
    setControlsShown(true);
    setMoveSeq((n) => n + 1);
  };

  const focused =
    props.focusedId === null ? null : (props.tiles.find((x) => x.id === props.focusedId) ?? props.tiles[0]);
  const latest =
    props.latestSpeaker === null
      ? undefined
      : props.tiles.find((x) => x.kind === "user" && !x.self && x.userId === props.latestSpeaker);
  const speaker = focused ?? latest ?? null;
  const showControls = controlsShown || props.keepControlsVisible;

  let body: ReactNode;
  if (speaker) {
    const others = props.tiles.filter((x) => x.id !== speaker.id);
    body = (
      <div className="flex h-full flex-col gap-2">
        <div className="min-h-0 flex-1" title={t("app:call.back_to_overview")}>
          <CallTileView
            tile={speaker}
            activeSpeakers={props.activeSpeakers}
            e2ee={props.e2ee}
            focused
            onClick={() => props.onToggleFocus(speaker.id)}
          />
        </div>
        {!stripHidden && others.length > 0 ? (
          <div className="flex h-[160px] shrink-0 gap-2 overflow-x-auto">
            {others.map((x) => (
              <div key={x.id} className="w-[220px] shrink-0">
                <CallTileView
                  tile={x}
                  activeSpeakers={props.activeSpeakers}
                  e2ee={props.e2ee}
                  size="small"
                  onClick={() => props.onToggleFocus(x.id)}
                />
              </div>
            ))}
          </div>
        ) : null}
        {others.length > 0 ? (
          <button
            type="button"
            aria-label={stripHidden ? t("app:call.show_participants") : t("app:call.hide_participants")}
            title={stripHidden ? t("app:call.show_participants") : t("app:call.hide_participants")}
            onClick={() => setStripHidden((h) => !h)}
            className={`absolute right-4 top-4 h-9 w-9 rounded-full bg-white/10 text-white transition ${showControls ? "opacity-100" : "opacity-0"}`}
          >
            ⋯
          </button>
        ) : null}
      </div>
    );
  } else {
    const sorted = sortFullscreenTiles(props.tiles, props.activeSpeakers);
    const current = pageOf(sorted, page);
    body = (
      <div className="flex h-full flex-col gap-2">
        <div className={`grid min-h-0 flex-1 gap-2 ${gridClassFor(current.items.length)}`}>
          {current.items.map((x) => (
            <CallTileView
              key={x.id}
              tile={x}
              activeSpeakers={props.activeSpeakers}
              e2ee={props.e2ee}
              onClick={() => props.onToggleFocus(x.id)}
            />
          ))}
        </div>
        {current.pages > 1 ? (
          <div className="flex items-center justify-center gap-3 text-sm text-white">
            <button
              type="button"
              aria-label={t("app:call.previous_page")}
              onClick={() => setPage((current.page - 1 + current.pages) % current.pages)}
            >
              ‹
            </button>
            <span data-testid="fullscreen-page">
              {current.page + 1} / {current.pages}
            </span>
            <button
              type="button"
              aria-label={t("app:call.next_page")}
              onClick={() => setPage((current.page + 1) % current.pages)}
            >
              ›
            </button>
          </div>
        ) : null}
      </div>
    );
  }

  return (
    <div
      className="fixed inset-0 z-50 flex flex-col bg-black p-4"
      onPointerMove={onMove}
      onTouchStart={onMove}
    >
      {hint ? (
        <div className="absolute left-1/2 top-3 -translate-x-1/2 rounded-full bg-white/10 px-3 py-1 text-xs text-white">
          {t("app:call.esc_to_leave")}
        </div>
      ) : null}
      {props.banner ? <div className="mx-auto w-full max-w-[520px]">{props.banner}</div> : null}
      <div className="relative min-h-0 flex-1">{body}</div>
      <div
        className={`flex justify-center pt-3 transition ${showControls ? "opacity-100" : "pointer-events-none opacity-0"}`}
      >
        {props.controls}
      </div>
    </div>
  );
}
