import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { shortcutForCode } from "../../lib/system/globalShortcuts";
import {
  getSoundboardPrefs,
  listSounds,
  onSoundboardChange,
  type SoundboardPrefs,
  type SoundboardSound,
} from "../../lib/soundboard/store";
import { useCall } from "../../providers/CallProvider";
import { IconChevronDown, IconChevronUp, IconX } from "../ui/icons";

/** Which category groups are folded away; each toggles on its own. */
export function useFoldedCategories() {
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  const toggleFolded = useCallback((key: string) => {
    setFolded((f) => {
      const next = new Set(f);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  }, []);
  return { folded, toggleFolded };
}

/** The heading of one category of sounds: its name and count, folding the group on a click. */
export function SoundCategoryHeader(props: {
  category: string | null;
  count: number;
  folded: boolean;
  onToggle: () => void;
  className: string;
}) {
  const { t } = useTranslation(["app"]);
  return (
    <button
      type="button"
      aria-expanded={!props.folded}
      onClick={props.onToggle}
      className={`flex w-full items-center justify-between text-xs font-semibold text-fg-muted ${props.className}`}
    >
      <span>
        {props.category ?? t("app:soundboard.category_uncategorized")} · {props.count}
      </span>
      {props.folded ? <IconChevronDown className="h-3.5 w-3.5" /> : <IconChevronUp className="h-3.5 w-3.5" />}
    </button>
  );
}

/** The sounds whose name or category holds the query (any case); blanks match everything. */
export function filterSounds(sounds: readonly SoundboardSound[], query: string): SoundboardSound[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...sounds];
  return sounds.filter(
    (s) => s.name.toLowerCase().includes(q) || (s.category ?? "").toLowerCase().includes(q),
  );
}

/** Sounds grouped by category, in list order. */
export function groupSounds(
  sounds: readonly SoundboardSound[],
): { category: string | null; sounds: SoundboardSound[] }[] {
  const groups: { category: string | null; sounds: SoundboardSound[] }[] = [];
  for (const s of sounds) {
    const last = groups[groups.length - 1];
    if (last && last.category === s.category) last.sounds.push(s);
    else groups.push({ category: s.category, sounds: [s] });
  }
  return groups;
}

function LevelSlider({
  label,
  value,
  onChange,
}: {
  label: string;
  value: number;
  onChange: (v: number) => void;
}) {
  return (
    <label className="flex items-center gap-2 text-xs">
      <span className="w-16 text-fg-muted">{label}</span>
      <input
        type="range"
        min={0}
        max={1}
        step={0.02}
        value={value}
        aria-label={label}
        onChange={(e) => onChange(Number(e.target.value))}
        className="flex-1 accent-accent"
      />
      <span className="w-10 text-right font-mono">{Math.round(value * 100)}%</span>
    </label>
  );
}

/** The stored sounds as pads to play into the call. */
export function SoundboardPanel({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation(["app"]);
  const {
    activeSoundboardIds,
    playSoundboard,
    stopSoundboard,
    setSoundboardMasterGain,
    setSoundboardMonitorGain,
  } = useCall();
  const [sounds, setSounds] = useState<SoundboardSound[]>([]);
  const [prefs, setPrefs] = useState<SoundboardPrefs>({ masterGain: 0.8, monitorGain: 0.5 });
  const [query, setQuery] = useState("");
  const { folded, toggleFolded } = useFoldedCategories();
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    const refresh = () =>
      Promise.all([listSounds(), getSoundboardPrefs()])
        .then(([list, p]) => {
          if (!live) return;
          setSounds(list);
          setPrefs(p);
        })
        .catch((err: unknown) => console.warn("soundboard panel refresh failed", err));
    void refresh();
    const off = onSoundboardChange(() => void refresh());
    return () => {
      live = false;
      off();
    };
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const groups = useMemo(() => groupSounds(filterSounds(sounds, query)), [sounds, query]);
  const keyOf = (c: string | null) => c ?? "";

  return (
    <div
      ref={ref}
      role="dialog"
      aria-label={t("app:soundboard.panel_title")}
      className="fixed bottom-24 left-1/2 z-[80] flex max-h-[70vh] w-[360px] -translate-x-1/2 flex-col gap-2 rounded-2xl border border-line bg-surface p-3 text-sm shadow-2xl"
    >
      <div className="flex items-center justify-between">
        <h3 className="font-semibold">{t("app:soundboard.panel_title")}</h3>
        <button
          type="button"
          aria-label={t("app:soundboard.panel_close")}
          onClick={onClose}
          className="rounded p-1 hover:bg-surface-2"
        >
          <IconX className="h-4 w-4" />
        </button>
      </div>
      {sounds.length > 0 ? (
        <input
          type="search"
          value={query}
          placeholder={t("app:soundboard.panel_search")}
          onChange={(e) => setQuery(e.target.value)}
          className="rounded-lg border border-line bg-surface-2 px-2 py-1"
        />
      ) : null}
      <div className="min-h-0 flex-1 overflow-y-auto">
        {sounds.length === 0 ? (
          <p className="text-fg-muted">{t("app:soundboard.panel_empty")}</p>
        ) : groups.length === 0 ? (
          <p className="text-fg-muted">{t("app:soundboard.panel_no_matches")}</p>
        ) : (
          groups.map((g) => {
            const isFolded = folded.has(keyOf(g.category));
            return (
              <div key={keyOf(g.category)} className="mb-2">
                <SoundCategoryHeader
                  category={g.category}
                  count={g.sounds.length}
                  folded={isFolded}
                  onToggle={() => toggleFolded(keyOf(g.category))}
                  className="py-1"
                />
                {isFolded ? null : (
                  <div className="grid grid-cols-2 gap-2">
                    {g.sounds.map((s) => {
                      const playing = activeSoundboardIds.has(s.id);
                      return (
                        <button
                          key={s.id}
                          type="button"
                          aria-pressed={playing}
                          title={playing ? t("app:soundboard.pad_stop") : s.name}
                          data-testid="soundboard-pad"
                          onClick={() => (playing ? stopSoundboard(s.id) : playSoundboard(s.id))}
                          className={`flex flex-col items-start gap-1 rounded-lg border px-2 py-1.5 text-left ${
                            playing
                              ? "border-red-500 bg-red-500/15 text-red-500"
                              : "border-line bg-surface-2 hover:border-accent"
                          }`}
                        >
                          <span className="flex w-full items-center gap-1 truncate font-medium">
                            {playing ? (
                              <span className="h-2 w-2 animate-pulse rounded-full bg-red-500" />
                            ) : null}
                            <span className="truncate">{s.name}</span>
                          </span>
                          {playing ? (
                            <span className="text-[10px]">{t("app:soundboard.pad_stop")}</span>
                          ) : s.hotkey ? (
                            <kbd className="rounded border border-line px-1 font-mono text-[10px]">
                              {shortcutForCode(s.hotkey)}
                            </kbd>
                          ) : null}
                        </button>
                      );
                    })}
                  </div>
                )}
              </div>
            );
          })
        )}
      </div>
      <div className="flex flex-col gap-1 border-t border-line pt-2">
        <LevelSlider
          label={t("app:soundboard.panel_master")}
          value={prefs.masterGain}
          onChange={(v) => {
            setPrefs((p) => ({ ...p, masterGain: v }));
            setSoundboardMasterGain(v);
          }}
        />
        <LevelSlider
          label={t("app:soundboard.panel_monitor")}
          value={prefs.monitorGain}
          onChange={(v) => {
            setPrefs((p) => ({ ...p, monitorGain: v }));
            setSoundboardMonitorGain(v);
          }}
        />
        <button
          type="button"
          onClick={() => stopSoundboard()}
          className="self-end rounded-lg px-2 py-1 text-xs hover:bg-surface-2"
        >
          {t("app:soundboard.panel_stop_all")}
        </button>
      </div>
    </div>
  );
}
