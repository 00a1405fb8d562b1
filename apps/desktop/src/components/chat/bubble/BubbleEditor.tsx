import { useEffect, useRef, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { Spinner } from "../../ui/Spinner";
import { messageTextMaxChars } from "../../../lib/messages/payloadLimits";

export interface BubbleEditorProps {
  text: string;
  onChange: (text: string) => void;
  busy: boolean;
  error: string | null;
  onSave: () => void;
  onCancel: () => void;
}

/** In-place editing of an own message, on its accent bubble: Enter saves, Escape leaves. */
export function BubbleEditor({ text, onChange, busy, error, onSave, onCancel }: BubbleEditorProps) {
  const { t } = useTranslation(["app", "common"]);
  const box = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    element.focus();
    element.setSelectionRange(element.value.length, element.value.length);
  }, []);
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      onSave();
    } else if (event.key === "Escape") {
      event.preventDefault();
      onCancel();
    }
  };
  return (
    <div className="w-full min-w-[16rem]">
      <textarea
        ref={box}
        rows={2}
        value={text}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={onKeyDown}
        maxLength={messageTextMaxChars}
        aria-label={t("app:bubble.edit")}
        className="w-full resize-none rounded-lg border border-line bg-surface-3 px-2 py-1.5 text-sm text-fg focus:outline-none focus:ring-2 focus:ring-accent/40"
      />
      {error ? (
        <p role="alert" className="mt-1 text-xs text-red-500">
          {error}
        </p>
      ) : null}
      <div className="mt-1.5 flex justify-end gap-2">
        <button
          type="button"
          onClick={onCancel}
          className="rounded-md px-2.5 py-1 text-xs font-medium text-accent-fg hover:bg-black/15"
        >
          {t("app:friends.action_cancel")}
        </button>
        <button
          type="button"
          onClick={onSave}
          disabled={busy}
          className="flex items-center gap-1.5 rounded-md bg-accent-fg px-2.5 py-1 text-xs font-medium text-accent hover:bg-accent-fg/90 disabled:opacity-60"
        >
          {busy ? <Spinner className="h-3 w-3" /> : null}
          {t("common:save")}
        </button>
      </div>
    </div>
  );
}
