import { memo, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  downloadAndDecryptAttachment,
  encryptAndUploadAttachment,
  insertAttachmentRow,
} from "../../lib/attachments/attachments";
import { zeroBytes } from "../../lib/crypto/backend";
import { loadDevicePrivateKey } from "../../lib/devices/devices";
import { describeError } from "../../lib/i18n/errors";
import {
  forwardAttachments,
  forwardMessage,
  forwardTargets,
  forwardText,
  nothingToForward,
  type ForwardOps,
} from "../../lib/messages/forward";
import type { Message } from "../../lib/messages/message";
import { sendMessage } from "../../lib/messages/messageCrypto";
import { toPgHex } from "../../lib/backend/pgBytes";
import { secretStore } from "../../lib/secretStore";
import { supabaseClient } from "../../lib/backend/supabaseClient";
import { useAuth } from "../../providers/AuthProvider";
import { useConversationsContext } from "../../providers/ConversationsProvider";
import { ConversationAvatar } from "../conversations/ConversationAvatar";
import { conversationTitle } from "../conversations/conversationListModel";
import { IconCheck, IconForward } from "../ui/icons";
import { Spinner } from "../ui/Spinner";
import { CloseButton } from "../ui/CloseButton";

export interface ForwardDialogProps {
  open: boolean;
  message: Message | null;
  currentConversationId: string;
  onClose: () => void;
}

const privateKeyMissing = "private key not loaded";
const closeAfterDoneMs = 700;

/** Copies a message into other conversations; its files are encrypted anew for each of them. */
export const ForwardDialog = memo(function ForwardDialog({
  open,
  message,
  currentConversationId,
  onClose,
}: ForwardDialogProps) {
  const { t } = useTranslation(["app", "errors"]);
  const { session, device } = useAuth();
  const { conversations } = useConversationsContext();
  const [selected, setSelected] = useState<string[]>([]);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    setSelected([]);
    setError(null);
    setDone(false);
  }, [open, message]);
  useEffect(() => () => void (closeTimer.current && clearTimeout(closeTimer.current)), []);

  const targets = useMemo(
    () => forwardTargets(conversations, currentConversationId),
    [conversations, currentConversationId],
  );
  if (!open || !message) return null;

  const pollPrefix = t("app:composer.poll_prefix");
  const text = forwardText(message, pollPrefix);
  const attachmentCount = forwardAttachments(message).length;
  const toggle = (id: string) =>
    setSelected((list) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]));

  const send = async () => {
    const userId = session?.user.id;
    if (!userId || !device || selected.length === 0) return;
    setSending(true);
    setError(null);
    try {
      const privateKey = await loadDevicePrivateKey(secretStore, userId, device.id);
      if (!privateKey) throw new Error(privateKeyMissing);
      const ops: ForwardOps = {
        download: (handle) =>
          downloadAndDecryptAttachment({
            client: supabaseClient,
            handle,
            conversationId: message.conversationId,
          }),
        upload: async (conversationId, file, like) => {
          const uploaded = await encryptAndUploadAttachment({
            client: supabaseClient,
            conversationId,
            file,
            mimeType: like.mimeType,
            sizeBytes: like.sizeBytes,
            width: like.width,
            height: like.height,
          });
          zeroBytes(uploaded.key);
          return { handle: uploaded.handle, nonceHex: toPgHex(uploaded.nonce) };
        },
        send: (conversationId, body, handles) =>
          sendMessage({
            client: supabaseClient,
            conversationId,
            plaintext: body,
            senderUserId: userId,
            senderDeviceId: device.id,
            senderPrivateKey: privateKey,
            attachmentHandles: handles.length > 0 ? handles : undefined,
          }),
        recordFile: (messageId, handle, nonceHex) =>
          insertAttachmentRow(supabaseClient, messageId, handle, nonceHex),
      };
      await forwardMessage(message, selected, ops, pollPrefix);
      setDone(true);
      closeTimer.current = setTimeout(onClose, closeAfterDoneMs);
    } catch (err) {
      const reason = err instanceof Error ? err.message : "";
      setError(
        reason === privateKeyMissing
          ? t("app:forward.private_key_missing")
          : reason === nothingToForward
            ? t("app:forward.nothing")
            : describeError(t, err),
      );
    } finally {
      setSending(false);
    }
  };

  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label={t("app:forward.title")}
      onClick={onClose}
      className="fixed inset-0 z-50 flex animate-fade-in items-center justify-center bg-black/60 p-6 backdrop-blur-sm"
    >
      <div
        onClick={(event) => event.stopPropagation()}
        className="flex max-h-full w-full max-w-md flex-col rounded-2xl border border-line bg-surface-3 shadow-2xl"
      >
        <div className="flex items-center gap-2 border-b border-line px-5 py-3">
          <IconForward className="h-5 w-5 text-accent" />
          <h2 className="flex-1 font-display text-lg font-semibold text-fg">{t("app:forward.title")}</h2>
          <CloseButton label={t("app:forward.close")} onClose={onClose} />
        </div>
        <section className="border-b border-line px-5 py-3" aria-label={t("app:forward.preview")}>
          <h3 className="text-xs font-semibold uppercase text-fg-muted">{t("app:forward.preview")}</h3>
          <p className="mt-1 line-clamp-3 whitespace-pre-wrap break-words text-sm" data-forward-preview="">
            {text !== "" ? text : attachmentCount > 0 ? t("app:composer.attachment_mark") : "…"}
          </p>
          {attachmentCount > 0 ? (
            <p className="mt-1 text-xs text-fg-muted">
              {t("app:composer.attachment_mark")}{" "}
              {t("app:forward.attachments_count", { count: attachmentCount })}
            </p>
          ) : null}
        </section>
        <div className="min-h-0 flex-1 overflow-y-auto px-3 py-2">
          {targets.length === 0 ? (
            <p className="px-2 py-4 text-center text-sm text-fg-muted">{t("app:forward.no_targets")}</p>
          ) : (
            targets.map((target) => {
              const title = conversationTitle(target);
              const checked = selected.includes(target.id);
              return (
                <label
                  key={target.id}
                  className="flex cursor-pointer items-center gap-3 rounded-lg px-2 py-1.5 hover:bg-surface-2"
                >
                  <ConversationAvatar conversation={target} className="h-8 w-8" />
                  <span className="min-w-0 flex-1 truncate text-sm">{title}</span>
                  <input
                    type="checkbox"
                    checked={checked}
                    onChange={() => toggle(target.id)}
                    aria-label={title}
                    className="h-4 w-4 accent-accent"
                  />
                </label>
              );
            })
          )}
        </div>
        {error ? (
          <p role="alert" className="px-5 pb-2 text-sm text-red-600 dark:text-red-400">
            {error}
          </p>
        ) : null}
        <div className="flex justify-end gap-2 border-t border-line px-5 py-3">
          <button
            type="button"
            onClick={onClose}
            className="rounded-lg px-3 py-2 text-sm text-fg-muted hover:bg-surface-2 hover:text-fg"
          >
            {t("app:forward.cancel")}
          </button>
          <button
            type="button"
            disabled={sending || selected.length === 0 || done}
            onClick={() => void send()}
            className="flex items-center gap-2 rounded-lg bg-accent px-3 py-2 text-sm font-semibold text-accent-fg hover:bg-accent/90 disabled:opacity-40"
          >
            {sending ? <Spinner className="h-4 w-4" /> : done ? <IconCheck className="h-4 w-4" /> : null}
            {done ? t("app:forward.done") : t("app:forward.send", { count: selected.length })}
          </button>
        </div>
      </div>
    </div>
  );
});
