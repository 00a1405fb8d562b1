import { memo, useCallback, useMemo, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { loadDevicePrivateKey } from "../../lib/devices/devices";
import { firstUrl } from "../../lib/messages/linkPreview";
import {
  bubbleAbilities,
  copyTextOf,
  countdownLabel,
  editableText,
  editedPlaintext,
  ephemeralOf,
  shownTimeOf,
} from "../../lib/messages/bubbleRules";
import { describeMessagingFailure, privateKeyMissingText } from "../../lib/messages/failureText";
import type { Message } from "../../lib/messages/message";
import { editMessage, softDeleteMessage } from "../../lib/messages/messageCrypto";
import { parseMessagePayload } from "../../lib/messages/payload";
import { isAttachmentPath } from "../../lib/attachments/attachmentPath";
import { secretStore } from "../../lib/secretStore";
import { supabaseClient } from "../../lib/backend/supabaseClient";
import type { QuotedMessage } from "./conversationView";
import { useAuth } from "../../providers/AuthProvider";
import { CallEventCard } from "./CallEventCard";
import { EmojiPicker } from "./EmojiPicker";
import { BubbleAvatar } from "./bubble/BubbleAvatar";
import { BubbleEditor } from "./bubble/BubbleEditor";
import { LinkPreviewCard } from "./bubble/LinkPreviewCard";
import { DeliveryTicks, type DeliveryState } from "./bubble/DeliveryTicks";
import { MessageActionBar, QuickReactionBar } from "./bubble/MessageActionBar";
import { MessageContextMenu } from "./bubble/MessageContextMenu";
import { MessageText } from "./bubble/MessageText";
import { AttachmentList } from "./attachments/AttachmentList";
import { PollCard } from "./bubble/PayloadExtras";
import { QuotedBlock } from "./bubble/QuotedBlock";
import { ReactionChips, type ReactionSummary } from "./bubble/ReactionChips";
import { useEphemeralExpiry } from "./bubble/useEphemeralExpiry";

export interface MessageBubbleProps {
  message: Message;
  mine: boolean;
  groupedWithPrev: boolean;
  isLastOfRun?: boolean;
  senderDisplayName?: string;
  senderAvatarUrl?: string | null;
  conversationId: string;
  reactions?: readonly ReactionSummary[];
  onToggleReaction?: (emoji: string) => Promise<void> | void;
  onVotePoll?: (emoji: string, optionEmojis: readonly string[]) => Promise<void> | void;
  showSeen?: boolean;
  deliveryState?: DeliveryState;
  quoted: QuotedMessage | null;
  onJumpToMessage: (id: string) => void;
  onReply?: (message: Message) => void;
  onForward?: (message: Message) => void;
  onAvatarClick?: (senderId: string, event: MouseEvent) => void;
  highlighted?: boolean;
}

type MenuState = { x: number; y: number; source: "context" | "more" } | null;

// Making a formatter is far slower than using one; a list formats hundreds of times.
const timeFormats = new Map<string, Intl.DateTimeFormat>();

function formatTime(iso: string, locale: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return "";
  let format = timeFormats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" });
    timeFormats.set(locale, format);
  }
  return format.format(date);
}

/** One message of the conversation page's list. Changes go to the backend and return live. */
export const MessageBubble = memo(function MessageBubble(props: MessageBubbleProps) {
  const { message, mine, conversationId } = props;
  const { t, i18n } = useTranslation(["app", "common", "errors"]);
  const { session, device } = useAuth();
  const payload = useMemo(() => parseMessagePayload(message.plaintext ?? ""), [message.plaintext]);
  const deleted = message.deletedAt !== null;

  const [editing, setEditing] = useState(false);
  const [editText, setEditText] = useState("");
  const [busy, setBusy] = useState(false);
  const [editError, setEditError] = useState<string | null>(null);
  const [quickOpen, setQuickOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [menu, setMenu] = useState<MenuState>(null);
  // The hover bar exists only while it can be seen: long lists stay light.
  const [hovered, setHovered] = useState(false);

  const ephemeral = useMemo(() => ephemeralOf(payload, message.createdAt), [payload, message.createdAt]);
  const expireOwn = useCallback(() => softDeleteMessage(supabaseClient, message.id), [message.id]);
  const { remaining, expired } = useEphemeralExpiry(ephemeral, mine && !deleted ? expireOwn : null);

  const closeMenu = useCallback(() => setMenu(null), []);
  const closeQuick = useCallback(() => setQuickOpen(false), []);
  const closePicker = useCallback(() => setPickerOpen(false), []);

  if (deleted || expired) {
    return (
      <div
        className={`flex items-end gap-2 px-4 ${props.groupedWithPrev ? "pt-0.5" : "pt-3"} ${mine ? "flex-row-reverse" : ""}`}
      >
        <BubbleAvatar
          show={props.isLastOfRun ?? false}
          displayName={props.senderDisplayName}
          avatarUrl={props.senderAvatarUrl}
        />
        <div
          className="max-w-[72%] rounded-2xl bg-surface-2 px-3 py-1.5 text-xs italic text-fg-muted"
          data-deleted-message=""
        >
          {t("app:bubble.deleted")}
        </div>
      </div>
    );
  }

  // A text that went out late shows when it was written; when it went out is in its tooltip.
  const shownAt = shownTimeOf(payload, message.createdAt);
  const time = formatTime(shownAt, i18n.language);
  if (payload.kind === "call_event")
    return <CallEventCard payload={payload} mine={mine} userId={session?.user.id ?? null} time={time} />;

  const ageMs = Date.now() - Date.parse(message.createdAt);
  const { canEdit, canDelete, canCopy } = bubbleAbilities({ payload, mine, deleted, ageMs });
  const pollEmojis = payload.kind === "poll" ? new Set(payload.options.map((o) => o.emoji)) : null;
  const reactions = (props.reactions ?? []).filter((r) => !pollEmojis?.has(r.emoji));
  const onToggleReaction = props.onToggleReaction;
  const linkUrl = payload.kind === "text" ? firstUrl(payload.text) : null;
  // Only files in this conversation's own folder: a path is the sender's to write.
  const attachments =
    payload.kind === "text"
      ? payload.attachments.filter((h) => isAttachmentPath(h, message.conversationId))
      : [];
  const onVotePoll = props.onVotePoll;

  const startEditing = () => {
    setEditText(editableText(payload));
    setEditError(null);
    setEditing(true);
  };
  const stopEditing = () => {
    setEditing(false);
    setEditError(null);
  };

  const save = async () => {
    const userId = session?.user.id;
    if (!userId || !device || busy) return;
    const next = editText.trim();
    if (next === "" || next === editableText(payload)) {
      stopEditing();
      return;
    }
    setBusy(true);
    setEditError(null);
    try {
      const privateKey = await loadDevicePrivateKey(secretStore, userId, device.id);
      if (!privateKey) throw new Error(privateKeyMissingText);
      await editMessage({
        client: supabaseClient,
        conversationId,
        messageId: message.id,
        newPlaintext: editedPlaintext(payload, next),
        senderUserId: userId,
        senderDeviceId: device.id,
        senderPrivateKey: privateKey,
      });
      setEditing(false);
    } catch (err) {
      setEditError(describeMessagingFailure(t, err));
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await softDeleteMessage(supabaseClient, message.id);
    } catch (err) {
      console.warn("delete failed", err);
    } finally {
      setBusy(false);
    }
  };

  const copy = () => {
    const text = copyTextOf(payload);
    if (text === null) return;
    void navigator.clipboard
      .writeText(text)
      .catch((err: unknown) => console.warn("copy message failed", err));
  };

  const pickQuick = (emoji: string) => {
    setQuickOpen(false);
    setPickerOpen(false);
    if (!onToggleReaction) return;
    void Promise.resolve()
      .then(() => onToggleReaction(emoji))
      .catch((err: unknown) => console.warn("toggleReaction failed", err));
  };

  const onReply = props.onReply && !deleted ? () => props.onReply?.(message) : undefined;
  const onForward = props.onForward && !deleted ? () => props.onForward?.(message) : undefined;
  const hasMore = canCopy || canEdit || canDelete;

  const body =
    message.plaintext == null ? (
      <p className="italic opacity-80">{t("app:bubble.cannot_decrypt")}</p>
    ) : payload.kind === "poll" ? (
      <PollCard
        poll={payload}
        reactions={props.reactions ?? []}
        mine={mine}
        onVote={
          payload.multiple
            ? onToggleReaction
              ? (emoji) => void onToggleReaction(emoji)
              : undefined
            : onVotePoll
              ? (emoji) =>
                  void onVotePoll(
                    emoji,
                    payload.options.map((o) => o.emoji),
                  )
              : undefined
        }
      />
    ) : (
      <>
        {payload.oversized ? (
          <p className="italic opacity-80" data-oversized="">
            {t("app:peer_safety.too_large")}
          </p>
        ) : null}
        {payload.text !== "" ? <MessageText text={payload.text} mine={mine} /> : null}
        {linkUrl ? <LinkPreviewCard url={linkUrl} mine={mine} /> : null}
        {attachments.length > 0 ? <AttachmentList attachments={attachments} /> : null}
      </>
    );

  return (
    <div
      className={`flex items-end gap-2 px-4 ${props.groupedWithPrev ? "pt-0.5" : "pt-3"} ${mine ? "flex-row-reverse" : ""}`}
      onContextMenu={(event) => {
        if (editing) return;
        event.preventDefault();
        setQuickOpen(false);
        setMenu({ x: event.clientX, y: event.clientY, source: "context" });
      }}
    >
      <BubbleAvatar
        show={props.isLastOfRun ?? false}
        displayName={props.senderDisplayName}
        avatarUrl={props.senderAvatarUrl}
        onClick={props.onAvatarClick ? (event) => props.onAvatarClick?.(message.senderId, event) : undefined}
      />
      <div
        className={`relative flex min-w-0 max-w-[72%] flex-col ${mine ? "items-end" : "items-start"}`}
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
        onFocus={() => setHovered(true)}
        onBlur={(event) => {
          if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setHovered(false);
        }}
      >
        <div
          data-message-id={editing ? undefined : message.id}
          className={`max-w-full rounded-2xl px-3 py-2 text-sm shadow-sm transition-shadow ${
            mine
              ? "rounded-br-md bg-accent text-accent-fg"
              : "rounded-bl-md bg-surface-3 text-fg dark:bg-[#404249]"
          } ${props.highlighted ? "ring-2 ring-amber-400 ring-offset-2 ring-offset-surface" : ""}`}
        >
          {editing ? (
            <BubbleEditor
              text={editText}
              onChange={setEditText}
              busy={busy}
              error={editError}
              onSave={() => void save()}
              onCancel={stopEditing}
            />
          ) : (
            <>
              {props.quoted ? (
                <QuotedBlock
                  quoted={props.quoted}
                  mine={mine}
                  onJump={() => props.onJumpToMessage(props.quoted!.id)}
                />
              ) : null}
              {body}
              <div
                className={`mt-1 flex items-center gap-1.5 text-[11px] ${mine ? "text-accent-fg/75" : "text-fg-muted"}`}
              >
                <time
                  dateTime={shownAt}
                  title={
                    shownAt === message.createdAt
                      ? undefined
                      : t("app:bubble.sent_at", { time: formatTime(message.createdAt, i18n.language) })
                  }
                >
                  {time}
                </time>
                {message.editedAt ? <span>· {t("app:bubble.edited")}</span> : null}
                {remaining !== null && remaining > 0 ? (
                  <span
                    title={t("app:bubble.self_destruct")}
                    data-countdown=""
                    className="rounded-full bg-black/15 px-1.5 tabular-nums"
                  >
                    {countdownLabel(remaining)}
                  </span>
                ) : null}
                {mine && props.deliveryState ? <DeliveryTicks state={props.deliveryState} /> : null}
                {mine && props.deliveryState && props.showSeen ? <span>{t("app:bubble.seen")}</span> : null}
              </div>
            </>
          )}
        </div>
        {!editing && onToggleReaction ? (
          <ReactionChips
            reactions={reactions}
            mine={mine}
            onToggle={(emoji) => void onToggleReaction(emoji)}
          />
        ) : null}
        {!editing && (hovered || quickOpen || pickerOpen || menu !== null) ? (
          <MessageActionBar
            mine={mine}
            onReact={onToggleReaction ? () => setQuickOpen((open) => !open) : undefined}
            onReply={onReply}
            onForward={onForward}
            onMore={hasMore ? (anchor) => setMenu({ ...anchor, source: "more" }) : undefined}
          />
        ) : null}
        {quickOpen && !editing ? (
          <QuickReactionBar
            mine={mine}
            onPick={pickQuick}
            onClose={closeQuick}
            onMore={() => {
              setQuickOpen(false);
              setPickerOpen(true);
            }}
          />
        ) : null}
        {pickerOpen && !editing ? (
          <EmojiPicker
            open
            onPick={pickQuick}
            onClose={closePicker}
            className={`absolute top-full mt-1 ${mine ? "right-0" : "left-0"}`}
          />
        ) : null}
      </div>
      {menu ? (
        <MessageContextMenu
          x={menu.x}
          y={menu.y}
          withQuickActions={menu.source === "context"}
          onClose={closeMenu}
          onReact={onToggleReaction ? () => setQuickOpen(true) : undefined}
          onReply={onReply}
          onForward={onForward}
          onCopy={canCopy ? copy : undefined}
          onEdit={canEdit ? startEditing : undefined}
          onDelete={canDelete ? () => void remove() : undefined}
        />
      ) : null}
    </div>
  );
});
