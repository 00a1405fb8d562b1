import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useSoundList } from "../../../hooks/useSoundList";
import { mebibytes } from "../../../lib/call/format";
import { getPttSettings } from "../../../lib/call/settings/stores";
import { shortcutForCode } from "../../../lib/system/globalShortcuts";
import { evictDecodedSound, getDecodedSound } from "../../../lib/soundboard/decodeCache";
import { chooseSoundKey } from "../../../lib/soundboard/hotkeys";
import {
  addSound,
  deleteSound,
  getSoundBlob,
  reorderCategory,
  updateSound,
  type SoundboardSound,
} from "../../../lib/soundboard/store";
import { groupSounds, SoundCategoryHeader, useFoldedCategories } from "../../call/SoundboardPanel";
import { Modal } from "../../ui/Modal";
import { Spinner } from "../../ui/Spinner";
import { IconAlert, IconPencil, IconPlus, IconTrash } from "../../ui/icons";
import { usePreview } from "./RingtoneSection";

type Patch = Parameters<typeof updateSound>[1];

function SoundboardSoundRow(props: {
  sound: SoundboardSound;
  sounds: readonly SoundboardSound[];
  busy: boolean;
  first: boolean;
  last: boolean;
  previewing: boolean;
  onChange: (patch: Patch) => void;
  onPreview: () => void;
  onMove: (by: -1 | 1) => void;
  onDelete: () => void;
}) {
  const { t } = useTranslation(["app"]);
  const { sound } = props;
  const [editing, setEditing] = useState(false);
  const [name, setName] = useState(sound.name);
  const [category, setCategory] = useState(sound.category ?? "");
  const [capturing, setCapturing] = useState(false);
  const [conflict, setConflict] = useState<string | null>(null);
  useEffect(() => setName(sound.name), [sound.name]);
  useEffect(() => setCategory(sound.category ?? ""), [sound.category]);

  const { sounds, onChange } = props;
  useEffect(() => {
    if (!capturing) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const choice = chooseSoundKey(e.code, { soundId: sound.id, sounds, ptt: getPttSettings() });
      if (choice.kind === "cancel") {
        setCapturing(false);
        setConflict(null);
      } else if (choice.kind === "conflict-ptt") {
        setConflict(t("app:soundboard.hotkey_conflict_ptt"));
      } else if (choice.kind === "conflict-sound") {
        setConflict(t("app:soundboard.hotkey_conflict_sound", { name: choice.name }));
      } else {
        setConflict(null);
        setCapturing(false);
        onChange({ hotkey: choice.code });
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [capturing, sound.id, sounds, onChange, t]);

  const finishName = () => {
    setEditing(false);
    if (name.trim() && name !== sound.name) onChange({ name });
    else setName(sound.name);
  };
  const small = "rounded-md border border-line px-2 py-1 text-xs disabled:opacity-40";

  return (
    <li className="flex flex-col gap-1 py-2" data-testid="sound-row">
      <div className="flex flex-wrap items-center gap-2">
        <div className="min-w-0 flex-1">
          {editing ? (
            <input
              autoFocus
              value={name}
              onChange={(e) => setName(e.target.value)}
              onBlur={finishName}
              onKeyDown={(e) => {
                if (e.key === "Enter") e.currentTarget.blur();
                if (e.key === "Escape") {
                  e.stopPropagation();
                  setName(sound.name);
                  setEditing(false);
                }
              }}
              className="w-full rounded border border-line bg-surface px-1.5 py-0.5 text-sm"
            />
          ) : (
            <button
              type="button"
              title={t("app:soundboard.rename")}
              onClick={() => setEditing(true)}
              className="flex max-w-full items-center gap-1 truncate text-sm font-medium"
            >
              <span className="truncate">{sound.name}</span>
              <IconPencil className="h-3 w-3 shrink-0 text-fg-muted" />
            </button>
          )}
          <p className="text-[11px] text-fg-muted">
            {mebibytes(sound.size)} MB · {sound.mime}
          </p>
        </div>
        <input
          list="sb-category-list"
          value={category}
          placeholder={t("app:soundboard.category_placeholder")}
          onChange={(e) => setCategory(e.target.value)}
          onBlur={() => {
            const next = category.trim() || null;
            if (next !== sound.category) onChange({ category: next });
          }}
          className="w-32 rounded border border-line bg-surface px-1.5 py-0.5 text-xs"
        />
        <button
          type="button"
          title={t("app:soundboard.hotkey_capture")}
          onClick={() => {
            setConflict(null);
            setCapturing((c) => !c);
          }}
          className={`rounded-md border px-2 py-1 font-mono text-xs ${capturing ? "border-accent bg-accent text-accent-fg" : "border-line"}`}
        >
          {capturing
            ? t("app:soundboard.hotkey_press")
            : sound.hotkey
              ? shortcutForCode(sound.hotkey)
              : t("app:soundboard.hotkey_none")}
        </button>
        {sound.hotkey && !capturing ? (
          <button
            type="button"
            aria-label={t("app:soundboard.hotkey_clear")}
            onClick={() => onChange({ hotkey: null })}
            className="text-xs text-fg-muted hover:text-fg"
          >
            ×
          </button>
        ) : null}
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <input
          type="range"
          min={0}
          max={1}
          step={0.05}
          value={sound.gain}
          title={t("app:soundboard.gain_title")}
          aria-label={t("app:soundboard.gain_title")}
          onChange={(e) => onChange({ gain: Number(e.target.value) })}
          className="w-28 accent-accent"
        />
        <button type="button" disabled={props.busy} onClick={props.onPreview} className={small}>
          {props.previewing ? t("app:soundboard.preview_stop") : t("app:soundboard.preview")}
        </button>
        <button
          type="button"
          aria-label={t("app:soundboard.move_up")}
          title={t("app:soundboard.move_up")}
          disabled={props.busy || props.first}
          onClick={() => props.onMove(-1)}
          className={small}
        >
          ↑
        </button>
        <button
          type="button"
          aria-label={t("app:soundboard.move_down")}
          title={t("app:soundboard.move_down")}
          disabled={props.busy || props.last}
          onClick={() => props.onMove(1)}
          className={small}
        >
          ↓
        </button>
        <button
          type="button"
          aria-label={t("app:soundboard.delete")}
          title={t("app:soundboard.delete")}
          disabled={props.busy}
          onClick={props.onDelete}
          className={`${small} text-red-500`}
        >
          <IconTrash className="h-3.5 w-3.5" />
        </button>
      </div>
      {capturing && conflict ? <p className="text-xs text-amber-500">{conflict}</p> : null}
    </li>
  );
}

export function SoundboardManagerDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation(["app"]);
  const { sounds, loading } = useSoundList(open);
  const [busyId, setBusyId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { folded, toggleFolded } = useFoldedCategories();
  const input = useRef<HTMLInputElement>(null);
  const preview = usePreview();
  const { stop } = preview;
  useEffect(() => {
    if (!open) stop();
  }, [open, stop]);

  const categories = useMemo(
    () =>
      [...new Set(sounds.map((s) => s.category).filter((c): c is string => c !== null))].sort((a, b) =>
        a.localeCompare(b),
      ),
    [sounds],
  );
  const groups = useMemo(() => groupSounds(sounds), [sounds]);

  const add = async (file: File) => {
    setError(null);
    setBusyId("__add");
    try {
      await addSound({ file });
    } catch (err) {
      const message = err instanceof Error ? err.message : "";
      setError(
        message === "sound_too_large"
          ? t("app:soundboard.error_too_large", { max: 5 })
          : message === "sound_not_audio"
            ? t("app:soundboard.error_not_audio")
            : t("app:soundboard.error_generic"),
      );
    } finally {
      setBusyId(null);
      if (input.current) input.current.value = "";
    }
  };
  const change = useCallback(async (id: string, patch: Patch) => {
    setBusyId(id);
    try {
      await updateSound(id, patch);
    } catch (err) {
      console.warn("updateSound failed", err);
    } finally {
      setBusyId(null);
    }
  }, []);
  const remove = async (id: string) => {
    if (!window.confirm(t("app:soundboard.delete_confirm"))) return;
    setBusyId(id);
    if (preview.playing === id) preview.stop();
    try {
      await deleteSound(id);
      evictDecodedSound(id);
    } catch (err) {
      console.warn("deleteSound failed", err);
    } finally {
      setBusyId(null);
    }
  };
  const togglePreview = async (s: SoundboardSound) => {
    if (preview.playing === s.id) return preview.stop();
    const blob = await getSoundBlob(s.id);
    if (!blob) return;
    await preview.play(s.id, blob, s.gain);
    // Decoded now, it plays at once in a call.
    void getDecodedSound(s.id).catch(() => undefined);
  };
  const move = async (group: SoundboardSound[], index: number, by: -1 | 1) => {
    const target = index + by;
    if (target < 0 || target >= group.length) return;
    const ids = group.map((s) => s.id);
    [ids[index], ids[target]] = [ids[target]!, ids[index]!];
    const category = group[0]!.category;
    setBusyId(`__reorder:${category ?? ""}`);
    try {
      await reorderCategory(category, ids);
    } catch (err) {
      console.warn("reorderCategory failed", err);
    } finally {
      setBusyId(null);
    }
  };

  return (
    <Modal open={open} title={t("app:soundboard.manager_title")} onClose={onClose} size="lg">
      <div className="flex flex-col gap-3 text-sm">
        <div className="flex items-center justify-between gap-3">
          <p className="text-xs text-fg-muted">{t("app:soundboard.manager_hint")}</p>
          <button
            type="button"
            disabled={busyId !== null}
            onClick={() => input.current?.click()}
            className="flex shrink-0 items-center gap-1 rounded-lg bg-accent px-3 py-1.5 font-semibold text-accent-fg disabled:opacity-50"
          >
            {busyId === "__add" ? <Spinner className="h-3.5 w-3.5" /> : <IconPlus className="h-4 w-4" />}
            {t("app:soundboard.add")}
          </button>
          <input
            ref={input}
            type="file"
            accept="audio/*"
            hidden
            data-testid="sound-file"
            onChange={(e) => {
              const file = e.target.files?.[0];
              if (file) void add(file);
            }}
          />
        </div>
        {error ? (
          <p className="flex items-start gap-2 break-words rounded-lg border border-red-500/40 bg-red-500/10 px-3 py-2 text-xs text-red-500">
            <IconAlert className="h-4 w-4 shrink-0" />
            {error}
          </p>
        ) : null}
        <datalist id="sb-category-list">
          {categories.map((c) => (
            <option key={c} value={c} />
          ))}
        </datalist>
        {loading ? (
          <Spinner className="h-5 w-5 self-center" />
        ) : sounds.length === 0 ? (
          <p className="text-fg-muted">{t("app:soundboard.empty")}</p>
        ) : (
          groups.map((g) => {
            const key = g.category ?? "";
            const isFolded = folded.has(key);
            return (
              <div key={key}>
                <SoundCategoryHeader
                  category={g.category}
                  count={g.sounds.length}
                  folded={isFolded}
                  onToggle={() => toggleFolded(key)}
                  className="border-b border-line py-1"
                />
                {isFolded ? null : (
                  <ul className="divide-y divide-line">
                    {g.sounds.map((s, i) => (
                      <SoundboardSoundRow
                        key={s.id}
                        sound={s}
                        sounds={sounds}
                        busy={busyId === s.id || busyId === `__reorder:${key}`}
                        first={i === 0}
                        last={i === g.sounds.length - 1}
                        previewing={preview.playing === s.id}
                        onChange={(patch) => void change(s.id, patch)}
                        onPreview={() => void togglePreview(s)}
                        onMove={(by) => void move(g.sounds, i, by)}
                        onDelete={() => void remove(s.id)}
                      />
                    ))}
                  </ul>
                )}
              </div>
            );
          })
        )}
      </div>
    </Modal>
  );
}
