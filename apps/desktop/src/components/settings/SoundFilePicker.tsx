import { useRef, useState, type RefObject } from "react";
import { Spinner } from "../ui/Spinner";
import { IconTrash } from "../ui/icons";

// Choosing an own sound file in the settings: the upload (or replace) button, the reset button
// once a file is set, and what went wrong with the last try. The store behind it is the caller's.

export interface SoundFileStore {
  save(file: File): Promise<unknown>;
  clear(): Promise<unknown>;
  /** The visible text for a failed save; the error's message names the reason. */
  saveErrorText(reason: string): string;
  /** After a save or a clear went through. */
  changed?(): Promise<void> | void;
  clearFailed(err: unknown): void;
}

export interface SoundFileState {
  busy: boolean;
  error: string | null;
  setError(text: string | null): void;
  input: RefObject<HTMLInputElement>;
  upload(file: File): Promise<void>;
  reset(): Promise<void>;
}

export function useSoundFile(store: SoundFileStore): SoundFileState {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  const upload = async (file: File) => {
    setError(null);
    setBusy(true);
    try {
      await store.save(file);
      await store.changed?.();
    } catch (err) {
      setError(store.saveErrorText(err instanceof Error ? err.message : ""));
    } finally {
      setBusy(false);
      // The same file chosen again must still fire a change.
      if (input.current) input.current.value = "";
    }
  };
  const reset = async () => {
    setError(null);
    setBusy(true);
    try {
      await store.clear();
      await store.changed?.();
    } catch (err) {
      store.clearFailed(err);
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, input, upload, reset };
}

export function SoundFileButtons(props: {
  state: SoundFileState;
  hasFile: boolean;
  disabled: boolean;
  uploadText: string;
  replaceText: string;
  resetText: string;
  testId: string;
  uploadClass: string;
  resetClass: string;
  onReset?: () => void;
}) {
  const { state } = props;
  const off = props.disabled || state.busy;
  return (
    <>
      <button
        type="button"
        disabled={off}
        onClick={() => state.input.current?.click()}
        className={props.uploadClass}
      >
        {state.busy ? <Spinner className="h-3.5 w-3.5" /> : null}
        {props.hasFile ? props.replaceText : props.uploadText}
      </button>
      {props.hasFile ? (
        <button
          type="button"
          disabled={off}
          aria-label={props.resetText}
          title={props.resetText}
          onClick={() => {
            props.onReset?.();
            void state.reset();
          }}
          className={props.resetClass}
        >
          <IconTrash className="h-4 w-4" />
        </button>
      ) : null}
      <input
        ref={state.input}
        type="file"
        accept="audio/*"
        hidden
        data-testid={props.testId}
        onChange={(e) => {
          const file = e.target.files?.[0];
          if (file) void state.upload(file);
        }}
      />
    </>
  );
}
