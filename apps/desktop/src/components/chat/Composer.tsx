import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type FormEvent,
  type KeyboardEvent,
  type RefObject,
} from "react";
import { useTranslation } from "react-i18next";
import type { UploadProgress } from "../../lib/attachments/attachments";
import {
  detectMention,
  insertMention,
  mentionCandidates,
  type MentionCandidate,
  type MentionQuery,
} from "../../lib/messages/mentions";
import { describeMessagingFailure, messageTextLimit } from "../../lib/messages/failureText";
import type { Message } from "../../lib/messages/message";
import { parseMessagePayload } from "../../lib/messages/payload";
import { buildPollPayload } from "../../lib/messages/polls";
import { IconAlert, IconChart, IconPaperclip, IconReply, IconSend, IconSmile, IconX } from "../ui/icons";
import { Spinner } from "../ui/Spinner";
import { AttachmentChips } from "./attachments/AttachmentChips";
import { UploadProgressBar } from "./attachments/UploadProgressBar";
import type { AttachmentDraft } from "./attachments/useAttachmentDraft";
import { VoiceRecorder } from "./attachments/VoiceRecorder";
import { EmojiPicker } from "./EmojiPicker";
import { MentionPicker } from "./MentionPicker";
import { PollDialog } from "./PollDialog";
import { useLatestCallback } from "../../hooks/useLatestCallback";

export interface ComposerProps {
  /** Told of every change of the box's text. */
  onTextChange: (text: string) => void;
  /** A message with files is on its way. */
  sending: boolean;
  onSendingChange: (sending: boolean) => void;
  error: string | null;
  onErrorChange: (error: string | null) => void;
  replyTo: Message | null;
  onReplyToChange: (message: Message | null) => void;
  replyName: string;
  mention: MentionQuery | null;
  onMentionChange: (mention: MentionQuery | null) => void;
  /** Group members offered after "@"; empty outside groups. */
  members: readonly MentionCandidate[];
  userId: string;
  send: (
    text: string,
    files: readonly File[],
    replyToId: string | null,
    onProgress?: (progress: UploadProgress) => void,
  ) => Promise<void>;
  /** The files chosen for the next message (the page also adds dropped files). */
  draft: AttachmentDraft;
  /** A message was handed over: the page returns to the newest message. */
  onSent: () => void;
  textareaRef: RefObject<HTMLTextAreaElement>;
}

const maxTextareaPx = 160;

/** What the reply bar shows of the message being answered. */
function replyLine(message: Message, pollPrefix: string, attachmentMark: string): string {
  if (message.plaintext == null) return "…";
  const payload = parseMessagePayload(message.plaintext);
  if (payload.kind === "poll") return `${pollPrefix}${payload.question}`;
  if (payload.kind !== "text") return "";
  if (payload.text === "" && payload.attachments.length > 0) return attachmentMark;
  return payload.text;
}

/**
 * The form under the message list. Its text is its own, so a key or Enter renders the composer
 * alone, and Enter's request does not wait behind a render of the page; the rest of its state
 * lives in the conversation page.
 */
export const Composer = memo(function Composer(props: ComposerProps) {
  const { onTextChange, sending, error, replyTo, mention, members, userId, textareaRef, draft } = props;
  const [text, setTextState] = useState("");
  const setText = useCallback(
    (next: string) => {
      setTextState(next);
      onTextChange(next);
    },
    [onTextChange],
  );
  const { t } = useTranslation(["app", "errors"]);
  const candidates = useMemo(
    () => (mention ? mentionCandidates(members, userId, mention.query) : []),
    [mention, members, userId],
  );
  const [active, setActive] = useState(0);
  const query = mention?.query;
  useEffect(() => setActive(0), [query]);

  // One row high, growing with its text up to 10 rem. The text is measured in a hidden twin of the
  // box: sizing the box itself to fit would resize the message list above it, and lay it out
  // again, with every key.
  // An emptied box (a message sent) takes the one-row height measured before, so that Enter forces
  // no layout of the page before the message's request leaves.
  const twinRef = useRef<HTMLTextAreaElement>(null);
  const emptyHeight = useRef<string | null>(null);
  useLayoutEffect(() => {
    const box = textareaRef.current;
    const twin = twinRef.current;
    if (!box || !twin) return;
    let height = text === "" ? emptyHeight.current : null;
    if (height === null) {
      twin.value = text;
      const measured = twin.scrollHeight;
      height = `${Math.min(measured, maxTextareaPx)}px`;
      // A box not laid out yet (a hidden page) measures nothing: not kept.
      if (text === "" && measured > 0) emptyHeight.current = height;
    }
    if (box.style.height !== height) box.style.height = height;
  }, [text, textareaRef]);

  // What the box holds now, for a send that fails later and puts its text back.
  const textNow = useRef(text);
  textNow.current = text;
  const length = text.trim().length;
  const tooLong = length > messageTextLimit;
  const canSend = !draft.preparing && !tooLong && (text.trim() !== "" || draft.files.length > 0);
  const [progress, setProgress] = useState<UploadProgress | null>(null);
  const inFlight = useRef(0);
  const fileInput = useRef<HTMLInputElement>(null);

  const [pollOpen, setPollOpen] = useState(false);
  const [pollSending, setPollSending] = useState(false);
  const [pollError, setPollError] = useState<string | null>(null);
  const sendPoll = async (question: string, answers: string[], multiple: boolean) => {
    setPollSending(true);
    setPollError(null);
    try {
      await props.send(buildPollPayload(question, answers, { multiple }), [], replyTo?.id ?? null);
      setPollOpen(false);
      props.onReplyToChange(null);
      props.onSent();
    } catch (err) {
      setPollError(err instanceof Error && err.message !== "" ? err.message : t("app:composer.poll_failed"));
    } finally {
      setPollSending(false);
    }
  };

  const replyToRef = useRef(replyTo);
  replyToRef.current = replyTo;
  /** The text of a send that failed goes back into the box, before what was typed since. */
  const putBack = (sent: string, files: readonly File[], reply: Message | null) => {
    const now = textNow.current;
    setText(now.trim() === "" ? sent : `${sent}\n${now}`);
    draft.restore(files);
    if (reply && !replyToRef.current) props.onReplyToChange(reply);
  };

  // Every Enter hands over exactly what the box holds and empties it at once: what is typed next
  // goes into the next message, whatever the backend does with this one.
  const submit = () => {
    if (!canSend) return;
    const sent = text;
    const files = draft.files;
    const reply = replyTo;
    // The page's state changes only where it must: each change renders the page before the
    // message's request can leave.
    if (error !== null) props.onErrorChange(null);
    setText("");
    textNow.current = "";
    draft.clear();
    if (reply) props.onReplyToChange(null);
    if (mention) props.onMentionChange(null);
    props.onSent();
    const replyToId = reply?.id ?? null;
    if (files.length === 0) {
      props.send(sent, files, replyToId).catch((err: unknown) => {
        putBack(sent, files, reply);
        props.onErrorChange(describeMessagingFailure(t, err));
      });
      return;
    }
    inFlight.current += 1;
    props.onSendingChange(true);
    props
      .send(sent, files, replyToId, setProgress)
      .catch((err: unknown) => {
        putBack(sent, files, reply);
        props.onErrorChange(describeMessagingFailure(t, err));
      })
      .finally(() => {
        inFlight.current -= 1;
        if (inFlight.current === 0) {
          setProgress(null);
          props.onSendingChange(false);
        }
      });
  };

  // A finished recording goes out alone, as a reply when one is being written.
  const sendVoiceNote = useLatestCallback(async (file: File) => {
    props.onErrorChange(null);
    try {
      await props.send("", [file], replyTo?.id ?? null);
      props.onReplyToChange(null);
      props.onSent();
    } catch (err) {
      props.onErrorChange(describeMessagingFailure(t, err) || t("app:send_errors.send_failed"));
    }
  });

  // Pasted images become attachments; any other paste is left to the text box.
  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const images = Array.from(event.clipboardData.files).filter((f) => f.type.startsWith("image/"));
    if (images.length === 0) return;
    event.preventDefault();
    void draft.add(images);
  };

  // Emoji go in at the cursor; the picker stays open for more.
  const [emojiOpen, setEmojiOpen] = useState(false);
  const insertEmoji = useLatestCallback((emoji: string) => {
    const box = textareaRef.current;
    const from = box?.selectionStart ?? text.length;
    const to = box?.selectionEnd ?? text.length;
    setText(text.slice(0, from) + emoji + text.slice(to));
    const caret = from + emoji.length;
    requestAnimationFrame(() => textareaRef.current?.setSelectionRange(caret, caret));
  });
  const closeEmoji = useCallback(() => setEmojiOpen(false), []);

  const pick = (member: MentionCandidate) => {
    if (!mention || !member.username) return;
    const next = insertMention(text, mention, member.username);
    setText(next.text);
    props.onMentionChange(null);
    requestAnimationFrame(() => {
      const box = textareaRef.current;
      box?.focus();
      box?.setSelectionRange(next.caret, next.caret);
    });
  };

  const onChange = (value: string, caret: number) => {
    setText(value);
    props.onMentionChange(detectMention(value, caret));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (candidates.length > 0) {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        const step = event.key === "ArrowDown" ? 1 : -1;
        setActive((i) => (i + step + candidates.length) % candidates.length);
        return;
      }
      if (event.key === "Enter" || event.key === "Tab") {
        event.preventDefault();
        const member = candidates[active];
        if (member) pick(member);
        return;
      }
      if (event.key === "Escape") {
        event.preventDefault();
        props.onMentionChange(null);
        return;
      }
    }
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      submit();
    }
  };

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    submit();
  };

  return (
    <>
      <form onSubmit={onSubmit} className="shell-chat-surface shrink-0 border-t border-line px-4 pb-4 pt-2">
        {error ? (
          <div
            role="alert"
            className="mb-2 flex items-center gap-2 rounded-lg bg-red-500/10 px-3 py-2 text-sm text-red-600 dark:text-red-400"
          >
            <IconAlert className="h-4 w-4 shrink-0" />
            <span className="min-w-0 flex-1">{error}</span>
          </div>
        ) : null}
        {replyTo ? (
          <div className="mb-2 flex items-center gap-2 rounded-lg border-l-4 border-accent bg-surface-2 px-3 py-1.5 text-sm">
            <IconReply className="h-4 w-4 shrink-0 text-accent" />
            <div className="min-w-0 flex-1">
              <p className="text-xs font-semibold text-accent">
                {t("app:composer.replying_to", { name: props.replyName })}
              </p>
              <p className="truncate text-xs text-fg-muted">
                {replyLine(replyTo, t("app:composer.poll_prefix"), t("app:composer.attachment_mark"))}
              </p>
            </div>
            <button
              type="button"
              aria-label={t("app:friends.action_cancel")}
              title={t("app:friends.action_cancel")}
              onClick={() => props.onReplyToChange(null)}
              className="flex h-7 w-7 items-center justify-center rounded-md text-fg-muted hover:bg-surface-3 hover:text-fg"
            >
              <IconX className="h-4 w-4" />
            </button>
          </div>
        ) : null}
        {tooLong ? (
          <p role="alert" className="mb-2 text-xs text-red-600 dark:text-red-400">
            {t("app:composer.too_long", { count: length, max: messageTextLimit })}
          </p>
        ) : null}
        <AttachmentChips files={draft.files} onRemove={draft.remove} />
        <UploadProgressBar progress={progress} preparing={draft.preparing} />
        <div className="shell-composer relative flex items-end gap-2 rounded-xl border border-line bg-surface-3 px-2 py-1.5">
          {mention ? (
            <MentionPicker candidates={candidates} activeIndex={active} onPick={pick} onHover={setActive} />
          ) : null}
          <input
            ref={fileInput}
            type="file"
            multiple
            hidden
            data-attach-input=""
            onChange={(event) => {
              const files = Array.from(event.target.files ?? []);
              event.target.value = "";
              void draft.add(files);
            }}
          />
          <button
            type="button"
            aria-label={t("app:composer.attach")}
            title={t("app:composer.attach")}
            onClick={() => fileInput.current?.click()}
            className="flex h-10 w-8 shrink-0 items-center justify-center rounded-lg text-fg-muted hover:bg-surface-2 hover:text-fg"
          >
            <IconPaperclip className="h-5 w-5" />
          </button>
          <button
            type="button"
            aria-label={t("app:composer.poll")}
            title={t("app:composer.poll")}
            onClick={() => {
              setPollError(null);
              setPollOpen(true);
            }}
            className="flex h-10 w-8 shrink-0 items-center justify-center rounded-lg text-fg-muted hover:bg-surface-2 hover:text-fg"
          >
            <IconChart className="h-5 w-5" />
          </button>
          <button
            type="button"
            data-emoji-trigger=""
            aria-label={t("app:composer.emoji")}
            title={t("app:composer.emoji")}
            aria-expanded={emojiOpen}
            onClick={() => setEmojiOpen((open) => !open)}
            className="flex h-10 w-8 shrink-0 items-center justify-center rounded-lg text-fg-muted hover:bg-surface-2 hover:text-fg"
          >
            <IconSmile className="h-5 w-5" />
          </button>
          <EmojiPicker
            open={emojiOpen}
            onPick={insertEmoji}
            onClose={closeEmoji}
            className="absolute bottom-full left-0 mb-2"
          />
          <div className="relative flex min-w-0 flex-1">
            <textarea
              ref={textareaRef}
              rows={1}
              value={text}
              onChange={(event) => onChange(event.target.value, event.target.selectionStart)}
              onKeyDown={onKeyDown}
              onPaste={onPaste}
              placeholder={t("app:composer.placeholder")}
              aria-label={t("app:composer.placeholder")}
              className="block min-h-[40px] w-full resize-none bg-transparent px-2 py-2 text-sm text-fg placeholder:text-fg-muted focus:outline-none"
            />
            <textarea
              ref={twinRef}
              aria-hidden="true"
              tabIndex={-1}
              readOnly
              rows={1}
              className="pointer-events-none invisible absolute inset-x-0 top-0 h-0 min-h-0 resize-none overflow-hidden px-2 py-2 text-sm"
            />
          </div>
          <VoiceRecorder onComplete={sendVoiceNote} disabled={sending} />
          <button
            type="submit"
            disabled={!canSend}
            aria-label={t("app:composer.send")}
            title={t("app:composer.send")}
            className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-accent text-accent-fg hover:bg-accent/90 disabled:opacity-40"
          >
            {sending ? <Spinner className="h-5 w-5" /> : <IconSend className="h-5 w-5" />}
          </button>
        </div>
      </form>
      {/* Mounted while open only: closed, it would render its whole form with every key typed. */}
      {pollOpen ? (
        <PollDialog
          open
          sending={pollSending}
          error={pollError}
          onClose={() => {
            if (!pollSending) setPollOpen(false);
          }}
          onSubmit={(question, answers, multiple) => void sendPoll(question, answers, multiple)}
        />
      ) : null}
    </>
  );
});
