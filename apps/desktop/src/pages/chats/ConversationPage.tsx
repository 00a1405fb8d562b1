import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
} from "react";
import { useTranslation } from "react-i18next";
import { useParams } from "react-router-dom";
import { ActiveCallBanner } from "../../components/call/ActiveCallBanner";
import { CallButton } from "../../components/call/CallButton";
import { CallView } from "../../components/call/CallView";
import { IncomingCallPanel } from "../../components/call/IncomingCallPanel";
import { FileDropOverlay, useFileDrop } from "../../components/chat/attachments/FileDropOverlay";
import { MediaDrawer } from "../../components/chat/attachments/MediaDrawer";
import { useAttachmentDraft } from "../../components/chat/attachments/useAttachmentDraft";
import { Composer } from "../../components/chat/Composer";
import { ForwardDialog } from "../../components/chat/ForwardDialog";
import { GroupInfoPanel } from "../../components/chat/GroupInfoPanel";
import { UserPopover } from "../../components/chat/UserPopover";
import { ConversationSearchBar, type SearchSender } from "../../components/chat/ConversationSearchBar";
import { MessageBubble } from "../../components/chat/MessageBubble";
import { PendingBubble } from "../../components/chat/PendingBubble";
import { noTypingSignals, TypingLine, type TypingSignals } from "../../components/chat/TypingLine";
import { ConversationHeader } from "../../components/conversations/ConversationHeader";
import { DeviceChangeNotices } from "../../components/devices/DeviceChangeNotices";
import { IconAlert } from "../../components/ui/icons";
import { Spinner } from "../../components/ui/Spinner";
import { useBackendConnection } from "../../hooks/useBackendConnection";
import { useCachedSearchHits } from "../../hooks/useCachedSearchHits";
import { useMessages } from "../../hooks/useMessages";
import { useGroupReceipts } from "../../hooks/useGroupReceipts";
import { usePeerDeliveries } from "../../hooks/usePeerDeliveries";
import { usePeerPresence } from "../../hooks/usePeerPresence";
import { usePeerReads } from "../../hooks/usePeerReads";
import { useReactions } from "../../hooks/useReactions";
import { useReceiptMarks } from "../../hooks/useReceiptMarks";
import { sameJson, useSameValue } from "../../hooks/useSameValue";
import { buildMediaIndex, emptyMediaIndex } from "../../lib/attachments/media";
import type { ConversationSummary } from "../../lib/conversations/conversations";
import type { MentionCandidate, MentionQuery } from "../../lib/messages/mentions";
import { describeMessagingFailure } from "../../lib/messages/failureText";
import type { Message } from "../../lib/messages/message";
import { deliveryStateFor, newestSeenId } from "../../lib/messages/receipts";
import type { PopoverProfile } from "../../lib/people/userPopover";
import { useAuth } from "../../providers/AuthProvider";
import { useCall } from "../../providers/CallProvider";
import { useConversationsContext } from "../../providers/ConversationsProvider";
import {
  countArrivals,
  cyclicIndex,
  emptySearchFilter,
  firstUnreadIndex,
  firstWindowSize,
  grownWindow,
  highlightMs,
  readerScrollMs,
  staysAtBottom,
  searchHistoryLimit,
  searchMinLength,
  windowMargin,
  createQuoteCache,
  runFlags,
  searchCandidates,
  searchMatches,
  senderNameFor,
  senderProfile,
  unreadDividerIndex,
  windowStart,
  type NameContext,
  type SearchFilter,
} from "../../components/chat/conversationView";

const noMembers: ConversationSummary["members"] = [];

/** One conversation: header, search, the message list with its divider and pills, and the composer. */
export function ConversationPage() {
  const { id } = useParams();
  const conversationId = id ?? null;
  const { t } = useTranslation(["app", "errors"]);
  const { session, device } = useAuth();
  const userId = session?.user.id ?? "";
  const { conversations, setActiveConversation, markRead, unread } = useConversationsContext();
  const conversation = useMemo(
    () => conversations.find((c) => c.id === conversationId) ?? null,
    [conversations, conversationId],
  );
  const isGroup = conversation?.type === "group";
  const { state: callState } = useCall();
  // While this conversation's call is on its way or running, the call view takes the header's place.
  const inCallHere =
    (callState.kind === "outgoing" || callState.kind === "connecting" || callState.kind === "connected") &&
    callState.conversationId === conversationId;
  const peerPresence = usePeerPresence(isGroup ? null : conversation?.peer?.userId);
  // Without the backend nobody's presence is known.
  const { connected } = useBackendConnection();
  const {
    messages,
    loading,
    error,
    send,
    pending,
    retryPending,
    cancelPending,
    hasOlder,
    loadOlder,
    loadOlderUntil,
    reveal,
  } = useMessages({
    conversationId,
    userId,
    deviceId: device?.id,
  });

  const messageIds = useMemo(() => messages.map((m) => m.id), [messages]);
  const { byMessage: reactionsByMessage, toggle, voteExclusive } = useReactions(messageIds, userId);
  // Every change of the conversation list brings new objects; the rows keep their props while
  // what they show of the members stays the same.
  const members = useSameValue(conversation?.members ?? noMembers, sameJson);
  const peer = useSameValue(conversation?.peer ?? null, sameJson);
  const peerId = isGroup
    ? null
    : (conversation?.peer?.userId ?? members.find((m) => m.userId !== userId)?.userId ?? null);
  useReceiptMarks(messages, userId);
  const ownIds = useMemo(
    () => messages.filter((m) => m.senderId === userId).map((m) => m.id),
    [messages, userId],
  );
  const { peerReadSet } = usePeerReads(ownIds, peerId);
  const { peerDeliveredSet } = usePeerDeliveries(ownIds, peerId);
  const { readByMessage, deliveredByMessage } = useGroupReceipts(ownIds, userId, isGroup);
  const recipientCount = members.filter((m) => m.userId !== userId).length;
  const seenMessageId = isGroup ? null : newestSeenId(ownIds, peerReadSet);
  const stateOf = useCallback(
    (messageId: string) =>
      deliveryStateFor({
        messageId,
        isGroup,
        recipientCount,
        peerReadSet,
        peerDeliveredSet,
        groupRead: readByMessage,
        groupDelivered: deliveredByMessage,
      }),
    [isGroup, recipientCount, peerReadSet, peerDeliveredSet, readByMessage, deliveredByMessage],
  );
  const typing = useRef<TypingSignals>(noTypingSignals);

  // One pair of handlers per message, so that the memoised bubbles keep their props.
  const handlersFor = useMemo(() => {
    type Handlers = {
      toggle: (emoji: string) => Promise<void>;
      vote: (emoji: string, options: readonly string[]) => Promise<void>;
    };
    const cache = new Map<string, Handlers>();
    return (messageId: string): Handlers => {
      let entry = cache.get(messageId);
      if (!entry) {
        entry = {
          toggle: (emoji) => toggle(messageId, emoji),
          vote: (emoji, options) => voteExclusive(messageId, emoji, options),
        };
        cache.set(messageId, entry);
      }
      return entry;
    };
  }, [toggle, voteExclusive]);

  const [sending, setSending] = useState(false);
  const [composerError, setComposerError] = useState<string | null>(null);
  const [atBottom, setAtBottom] = useState(true);
  const [replyTo, setReplyTo] = useState<Message | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const [filter, setFilter] = useState<SearchFilter>(emptySearchFilter);
  const [activeMatch, setActiveMatch] = useState(0);
  const [highlightedId, setHighlightedId] = useState<string | null>(null);
  const [windowSize, setWindowSize] = useState(firstWindowSize);
  const [dividerId, setDividerId] = useState<string | null>(null);
  const [pillDismissed, setPillDismissed] = useState(false);
  const [newCount, setNewCount] = useState(0);
  const [mention, setMention] = useState<MentionQuery | null>(null);
  const draft = useAttachmentDraft(() => setComposerError(t("app:composer.file_too_large")));
  const drop = useFileDrop((files) => void draft.add(files));
  const [mediaOpen, setMediaOpen] = useState(false);
  // Built only while the drawer is open; it covers the loaded messages alone.
  const mediaIndex = useMemo(
    () => (mediaOpen ? buildMediaIndex(messages) : emptyMediaIndex),
    [mediaOpen, messages],
  );
  // Files chosen in one conversation never go out in the next.
  const clearDraft = draft.clear;
  useEffect(() => clearDraft(), [conversationId, clearDraft]);
  const [forwarding, setForwarding] = useState<Message | null>(null);
  const [infoOpen, setInfoOpen] = useState(false);
  const [popover, setPopover] = useState<{
    userId: string;
    profile: PopoverProfile | null;
    x: number;
    y: number;
  } | null>(null);

  const listRef = useRef<HTMLDivElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const sentinelRef = useRef<HTMLDivElement>(null);
  const [dividerElement, setDividerElement] = useState<HTMLDivElement | null>(null);
  // The row at the top of the view while the reader is up in the history, and where it stood.
  const anchor = useRef<{ id: string; offset: number } | null>(null);
  const textareaRef = useRef<HTMLTextAreaElement>(null);
  const atBottomRef = useRef(true);
  // When the reader last moved the list themselves (wheel, touch, keys, its scroll bar).
  const movedByReaderAt = useRef(-Infinity);
  const readerHolds = useRef(false);
  const unreadRef = useRef(unread);
  // What the opening shows as new: the provider's count when it had one, else everything from
  // others since the conversation was last read here (a page opened straight on a conversation
  // reads its counts only after that).
  const openingUnread = useRef<number | undefined>(undefined);
  const openingReadMark = useRef<string | null | undefined>(undefined);
  const dividerDoneFor = useRef<string | null>(null);
  const previousMessages = useRef<Message[]>([]);
  const highlightTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    unreadRef.current = unread;
  }, [unread]);
  useEffect(() => {
    atBottomRef.current = atBottom;
  }, [atBottom]);

  // Opening: remember the unread count before the provider clears it, and say which one is open.
  useEffect(() => {
    if (!conversationId) return;
    openingUnread.current = unreadRef.current[conversationId];
    dividerDoneFor.current = null;
    previousMessages.current = [];
    setAtBottom(true);
    atBottomRef.current = true;
    movedByReaderAt.current = -Infinity;
    setReplyTo(null);
    setSearchOpen(false);
    setFilter((f) => ({ ...f, query: "" }));
    setWindowSize(firstWindowSize);
    setDividerId(null);
    setPillDismissed(false);
    setNewCount(0);
    setForwarding(null);
    setInfoOpen(false);
    setPopover(null);
    openingReadMark.current = setActiveConversation(conversationId);
    return () => void setActiveConversation(null);
  }, [conversationId, setActiveConversation]);

  // The conversation counts as read whenever its list grows, also without the window's focus.
  const count = messages.length;
  useEffect(() => {
    if (conversationId && count > 0) markRead(conversationId);
  }, [conversationId, count, markRead]);

  // The divider is placed once, when the opened conversation's first list is shown.
  useEffect(() => {
    if (!conversationId || loading || dividerDoneFor.current === conversationId) return;
    dividerDoneFor.current = conversationId;
    const known = openingUnread.current;
    const index =
      known !== undefined
        ? unreadDividerIndex(known, messages.length)
        : firstUnreadIndex(messages, userId, openingReadMark.current, hasOlder);
    setDividerId(index === null ? null : (messages[index]?.id ?? null));
  }, [conversationId, loading, messages, userId, hasOlder]);

  // Arrivals from others while scrolled up are counted for the pill.
  useEffect(() => {
    if (!atBottomRef.current) {
      const arrivals = countArrivals(previousMessages.current, messages, userId);
      if (arrivals > 0) setNewCount((n) => n + arrivals);
    }
    previousMessages.current = messages;
  }, [messages, userId]);

  // What changes above or below the view must not move it: a reader at the bottom stays there
  // (new messages, an image that finished loading, a reaction), one up in the history keeps the
  // row they read where it was (older messages coming in above it).
  const keepInPlace = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    if (atBottomRef.current) {
      if (list.scrollHeight - list.scrollTop - list.clientHeight > 0) list.scrollTop = list.scrollHeight;
      return;
    }
    const held = anchor.current;
    if (!held) return;
    const row = list.querySelector(`[data-row-id="${CSS.escape(held.id)}"]`);
    if (!row) return;
    const moved = row.getBoundingClientRect().top - list.getBoundingClientRect().top - held.offset;
    if (Math.abs(moved) >= 1) list.scrollTop += moved;
  }, []);
  // Where there is a resize observer, it sees the rows' and the view's sizes change and keeps the
  // view in place before the next paint; reading sizes after every render instead would force a
  // layout in each one, also in those that changed nothing in the list.
  useLayoutEffect(() => {
    if (typeof ResizeObserver === "undefined") keepInPlace();
  });
  useEffect(() => {
    const content = contentRef.current;
    const list = listRef.current;
    if (!content || !list || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => keepInPlace());
    observer.observe(content);
    observer.observe(list);
    return () => observer.disconnect();
  }, [keepInPlace]);

  /** Remembers the first row that reaches into the view. */
  const noteAnchor = useCallback((list: HTMLDivElement) => {
    const top = list.getBoundingClientRect().top;
    const rows = list.querySelectorAll<HTMLElement>("[data-row-id]");
    let low = 0;
    let high = rows.length - 1;
    let found: HTMLElement | null = null;
    while (low <= high) {
      const mid = (low + high) >> 1;
      const row = rows[mid]!;
      if (row.getBoundingClientRect().bottom > top) {
        found = row;
        high = mid - 1;
      } else {
        low = mid + 1;
      }
    }
    anchor.current = found
      ? { id: found.dataset.rowId ?? "", offset: found.getBoundingClientRect().top - top }
      : null;
  }, []);

  const readerMoves = useCallback(() => {
    movedByReaderAt.current = performance.now();
  }, []);
  useEffect(() => {
    const release = () => {
      if (!readerHolds.current) return;
      readerHolds.current = false;
      movedByReaderAt.current = performance.now();
    };
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", release);
    return () => {
      window.removeEventListener("pointerup", release);
      window.removeEventListener("pointercancel", release);
    };
  }, []);

  const onScroll = () => {
    const list = listRef.current;
    if (!list) return;
    const byReader = readerHolds.current || performance.now() - movedByReaderAt.current < readerScrollMs;
    const bottom = staysAtBottom(atBottomRef.current, byReader, list);
    // Still following the bottom though short of it: whatever grew is caught up with.
    if (bottom && atBottomRef.current) keepInPlace();
    atBottomRef.current = bottom;
    setAtBottom(bottom);
    if (bottom) setNewCount(0);
    else noteAnchor(list);
  };

  const scrollToEnd = () => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
    atBottomRef.current = true;
    setAtBottom(true);
    setNewCount(0);
  };

  const jumpTo = useCallback(
    (messageId: string) => {
      const target = listRef.current?.querySelector(`[data-message-id="${CSS.escape(messageId)}"]`);
      if (!target) return;
      // Up in the history from here on (the scroll tells if the target is at the bottom after all).
      atBottomRef.current = false;
      setAtBottom(false);
      // At once, and held there: a smooth scroll is cut short by the next render, which keeps the
      // row read before in place.
      target.scrollIntoView({ block: "center" });
      if (listRef.current) noteAnchor(listRef.current);
      setHighlightedId(messageId);
      if (highlightTimer.current) clearTimeout(highlightTimer.current);
      highlightTimer.current = setTimeout(() => {
        setHighlightedId((current) => (current === messageId ? null : current));
      }, highlightMs);
    },
    [noteAnchor],
  );
  useEffect(() => () => void (highlightTimer.current && clearTimeout(highlightTimer.current)), []);

  // Older messages render as the top of the list comes into view, and once all loaded ones are
  // shown, the backend's (or the cache's) next page comes in.
  const start = windowStart(messages.length, windowSize);
  const moreAbove = start > 0 || hasOlder;
  useEffect(() => {
    const sentinel = sentinelRef.current;
    const list = listRef.current;
    if (!sentinel || !list || !moreAbove || typeof IntersectionObserver === "undefined") return;
    let alive = true;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        if (start > 0) {
          setWindowSize((size) => grownWindow(size, messages.length));
          return;
        }
        void loadOlder().then((added) => {
          if (alive && added > 0) setWindowSize((size) => size + added);
        });
      },
      { root: list, rootMargin: "200px 0px" },
    );
    observer.observe(sentinel);
    return () => {
      alive = false;
      observer.disconnect();
    };
  }, [start, messages.length, moreAbove, loadOlder]);

  // "Jump to unread" goes once the first unread message has been in view.
  useEffect(() => {
    const list = listRef.current;
    if (!dividerElement || !list || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setPillDismissed(true);
      },
      { root: list },
    );
    observer.observe(dividerElement);
    return () => observer.disconnect();
  }, [dividerElement]);

  const nameContext: NameContext = useMemo(
    () => ({ userId, youText: t("app:conversation.you"), members, peer }),
    [userId, t, members, peer],
  );
  const byId = useMemo(() => new Map(messages.map((m) => [m.id, m])), [messages]);
  const quoteTexts = useMemo(
    () => ({
      unavailable: t("app:conversation.quote_unavailable"),
      pollPrefix: t("app:composer.poll_prefix"),
    }),
    [t],
  );

  const quoteOf = useMemo(() => createQuoteCache(nameContext, quoteTexts), [nameContext, quoteTexts]);

  const cachedHits = useCachedSearchHits(conversationId, filter.query);
  const matches = useMemo(
    () => searchMatches(searchCandidates(messages, cachedHits), filter),
    [messages, cachedHits, filter],
  );
  useEffect(() => {
    setActiveMatch((i) => (matches.length === 0 ? 0 : Math.min(i, matches.length - 1)));
  }, [matches.length]);

  // A search looks through the whole history: older pages come in while the bar is open.
  const searching = searchOpen && filter.query.trim().length >= searchMinLength;
  useEffect(() => {
    if (!searching) return;
    let alive = true;
    void loadOlderUntil((loaded) => !alive || loaded.length >= searchHistoryLimit);
    return () => {
      alive = false;
    };
  }, [searching, conversationId, loadOlderUntil]);

  // A message to scroll to: rendered first when it is loaded but outside the window, loaded first
  // when only the cache holds it.
  const [jumpTarget, setJumpTarget] = useState<{ message: Message; revealing: boolean } | null>(null);
  // Read from a ref, so that the rows' handler stays the same as messages come in.
  const messagesRef = useRef(messages);
  messagesRef.current = messages;
  const requestJump = useCallback(
    (messageId: string) => {
      const message = messagesRef.current.find((m) => m.id === messageId);
      if (message) setJumpTarget({ message, revealing: false });
      else jumpTo(messageId);
    },
    [jumpTo],
  );
  useEffect(() => {
    const target = matches[activeMatch];
    if (searchOpen && target) setJumpTarget({ message: target, revealing: false });
  }, [searchOpen, matches, activeMatch]);
  useEffect(() => {
    if (!jumpTarget) return;
    const index = messages.findIndex((m) => m.id === jumpTarget.message.id);
    if (index < 0) {
      if (jumpTarget.revealing) return;
      setJumpTarget({ ...jumpTarget, revealing: true });
      const wanted = jumpTarget.message;
      void reveal(wanted).then((found) => {
        if (!found) setJumpTarget((t) => (t?.message.id === wanted.id ? null : t));
      });
      return;
    }
    if (index < start) {
      setWindowSize(messages.length - index + windowMargin);
      return;
    }
    setJumpTarget(null);
    atBottomRef.current = false;
    setAtBottom(false);
    jumpTo(jumpTarget.message.id);
  }, [jumpTarget, messages, start, reveal, jumpTo]);

  const closeSearch = useCallback(() => {
    setSearchOpen(false);
    setFilter(emptySearchFilter);
  }, []);
  const senders: SearchSender[] = useMemo(
    () =>
      members.map((m) => ({
        userId: m.userId,
        label: m.profile?.displayName || m.userId.slice(0, 6),
      })),
    [members],
  );
  const mentionMembers: MentionCandidate[] = useMemo(
    () =>
      isGroup
        ? members.map((m) => ({
            userId: m.userId,
            username: m.profile?.username ?? null,
            displayName: m.profile?.displayName ?? null,
            avatarUrl: m.profile?.avatarUrl ?? null,
          }))
        : [],
    [isGroup, members],
  );

  const onTextChange = useCallback((next: string) => {
    if (next !== "") typing.current.notifyTyping();
  }, []);
  const onSent = useCallback(() => {
    // Said in the next task: the message's own request goes out first.
    setTimeout(() => typing.current.notifyStopTyping(), 0);
    atBottomRef.current = true;
    setAtBottom(true);
  }, []);

  const openPopover = useCallback(
    (senderId: string, event: ReactMouseEvent) =>
      setPopover({
        userId: senderId,
        profile: senderProfile(senderId, nameContext),
        x: event.clientX,
        y: event.clientY,
      }),
    [nameContext],
  );
  const closePopover = useCallback(() => setPopover(null), []);

  const onReply = useCallback((message: Message) => {
    setReplyTo(message);
    textareaRef.current?.focus();
  }, []);

  // The rows stay the same element while nothing they show changes: a render of the page for the
  // composer (every key, and Enter before its message's request goes out) or a banner then skips
  // every bubble instead of comparing each one's props.
  const rows = useMemo(
    () =>
      messages.slice(start).map((message, offset) => {
        const index = start + offset;
        const flags = runFlags(messages, index);
        const mine = message.senderId === userId;
        const profile = senderProfile(message.senderId, nameContext);
        return (
          <div key={message.id} data-row-id={message.id}>
            {message.id === dividerId ? (
              <div
                ref={setDividerElement}
                role="separator"
                aria-label={t("app:conversation.unread_divider")}
                className="my-2 flex items-center gap-2 px-4"
              >
                <div className="h-px flex-1 bg-red-500" />
                <span className="text-xs font-semibold text-red-500">
                  {t("app:conversation.unread_divider")}
                </span>
                <div className="h-px flex-1 bg-red-500" />
              </div>
            ) : null}
            <MessageBubble
              message={message}
              mine={mine}
              groupedWithPrev={flags.groupedWithPrev}
              isLastOfRun={flags.isLastOfRun}
              senderDisplayName={profile?.displayName ?? undefined}
              senderAvatarUrl={profile?.avatarUrl ?? null}
              conversationId={message.conversationId}
              quoted={quoteOf(message.replyToId, byId)}
              onJumpToMessage={requestJump}
              onReply={onReply}
              onForward={setForwarding}
              onAvatarClick={mine ? undefined : openPopover}
              reactions={reactionsByMessage.get(message.id)}
              onToggleReaction={handlersFor(message.id).toggle}
              onVotePoll={handlersFor(message.id).vote}
              deliveryState={mine ? stateOf(message.id) : undefined}
              showSeen={message.id === seenMessageId}
              highlighted={message.id === highlightedId}
            />
          </div>
        );
      }),
    [
      messages,
      start,
      userId,
      nameContext,
      dividerId,
      t,
      quoteOf,
      byId,
      requestJump,
      onReply,
      openPopover,
      reactionsByMessage,
      handlersFor,
      stateOf,
      seenMessageId,
      highlightedId,
    ],
  );

  // The panels around the list keep their props from render to render, so that a render for the
  // composer (every key, and Enter before its message's request goes out) skips them.
  const onSearchClick = useCallback(
    () => (searchOpen ? closeSearch() : setSearchOpen(true)),
    [searchOpen, closeSearch],
  );
  const onMediaClick = useCallback(() => {
    setInfoOpen(false);
    setMediaOpen((o) => !o);
  }, []);
  const onInfoClick = useCallback(() => {
    setMediaOpen(false);
    setInfoOpen((o) => !o);
  }, []);
  const peerOfDm = isGroup ? null : (conversation?.peer ?? null);
  const onProfileClick = useCallback(() => {
    if (peerOfDm) setPopover({ userId: peerOfDm.userId, profile: peerOfDm, x: 16, y: 72 });
  }, [peerOfDm]);
  const conversationKey = conversation?.id ?? null;
  const callActions = useMemo(
    () =>
      conversationKey ? (
        <>
          <CallButton conversationId={conversationKey} kind="audio" />
          <CallButton conversationId={conversationKey} kind="video" />
        </>
      ) : null,
    [conversationKey],
  );
  const mediaSenderName = useCallback(
    (senderId: string) => senderNameFor(senderId, nameContext),
    [nameContext],
  );
  const jumpFromMedia = useCallback(
    (messageId: string) => {
      setMediaOpen(false);
      requestJump(messageId);
    },
    [requestJump],
  );
  const closeMedia = useCallback(() => setMediaOpen(false), []);
  const closeInfo = useCallback(() => setInfoOpen(false), []);
  const closeForward = useCallback(() => setForwarding(null), []);

  const showDividerPill = dividerId !== null && !pillDismissed;
  const showLatestPill = !atBottom || newCount > 0;
  // A conversation whose only messages are still waiting to go out shows them, not an empty list.
  const empty = messages.length === 0 && pending.length === 0;

  return (
    <div
      className={`relative flex h-full min-h-0 flex-col ${infoOpen && isGroup ? "pr-80" : ""}`}
      {...drop.handlers}
    >
      <FileDropOverlay show={drop.dragging} />
      {inCallHere ? null : (
        <ConversationHeader
          conversation={conversation}
          peerPresence={connected ? peerPresence : null}
          onSearchClick={onSearchClick}
          onMediaClick={onMediaClick}
          onInfoClick={isGroup ? onInfoClick : undefined}
          onProfileClick={peerOfDm ? onProfileClick : undefined}
          callActions={callActions}
        />
      )}
      {searchOpen && !inCallHere ? (
        <ConversationSearchBar
          filter={filter}
          onFilterChange={(patch) => setFilter((f) => ({ ...f, ...patch }))}
          senders={senders}
          matchCount={matches.length}
          activeIndex={activeMatch}
          onPrevious={() => setActiveMatch((i) => cyclicIndex(i, -1, matches.length))}
          onNext={() => setActiveMatch((i) => cyclicIndex(i, 1, matches.length))}
          onClose={closeSearch}
        />
      ) : null}
      {conversation ? (
        <>
          <ActiveCallBanner conversationId={conversation.id} />
          <IncomingCallPanel conversation={conversation} />
          <CallView conversation={conversation} />
          <DeviceChangeNotices conversation={conversation} />
        </>
      ) : null}
      {/* Room above the first bubble for its hover bar, which floats over the bubble's top. */}
      <div
        ref={listRef}
        onScroll={onScroll}
        onWheel={readerMoves}
        onTouchMove={readerMoves}
        onKeyDown={readerMoves}
        onPointerDown={() => {
          readerHolds.current = true;
          readerMoves();
        }}
        role="log"
        aria-label={t("app:conversation.messages_label")}
        className="shell-chat-surface min-h-0 flex-1 overflow-y-auto pb-3 pt-12 [overflow-anchor:none]"
      >
        <div ref={contentRef}>
          {loading && messages.length === 0 ? (
            <div className="flex h-full items-center justify-center text-accent">
              <Spinner className="h-6 w-6" />
            </div>
          ) : error ? (
            <div
              role="alert"
              className="mx-4 flex items-center gap-2 rounded-lg bg-red-500/10 px-3 py-2 text-sm text-red-600 dark:text-red-400"
            >
              <IconAlert className="h-4 w-4 shrink-0" />
              <span>{describeMessagingFailure(t, error)}</span>
            </div>
          ) : null}
          {!loading && !error && empty ? (
            <p className="flex h-full items-center justify-center text-fg-muted">
              {t("app:conversation.empty")}
            </p>
          ) : null}
          {moreAbove && messages.length > 0 ? (
            <div ref={sentinelRef} className="py-2 text-center text-xs text-fg-muted">
              {t("app:conversation.loading_older")}
            </div>
          ) : null}
          {rows}
          {pending.map((item) => (
            <PendingBubble key={item.id} item={item} onRetry={retryPending} onCancel={cancelPending} />
          ))}
        </div>
      </div>
      {showDividerPill ? (
        <button
          type="button"
          onClick={() => {
            if (dividerId) requestJump(dividerId);
            setPillDismissed(true);
          }}
          className="absolute left-1/2 top-[76px] z-10 -translate-x-1/2 rounded-full bg-red-500 px-3 py-1 text-xs font-semibold text-white shadow-lg"
        >
          {t("app:conversation.jump_unread")}
        </button>
      ) : null}
      {showLatestPill ? (
        <button
          type="button"
          onClick={scrollToEnd}
          className="glass-pill absolute bottom-[92px] left-1/2 z-10 -translate-x-1/2 rounded-full px-3 py-1 text-xs font-semibold text-white shadow-lg"
        >
          {newCount > 0
            ? t("app:conversation.new_count", { count: newCount })
            : t("app:conversation.jump_latest")}
        </button>
      ) : null}
      <MediaDrawer
        open={mediaOpen}
        index={mediaIndex}
        senderNameFor={mediaSenderName}
        onJumpToMessage={jumpFromMedia}
        onClose={closeMedia}
      />
      <TypingLine conversationId={conversationId} userId={userId} members={members} signalsRef={typing} />
      <Composer
        onTextChange={onTextChange}
        sending={sending}
        onSendingChange={setSending}
        error={composerError}
        onErrorChange={setComposerError}
        replyTo={replyTo}
        onReplyToChange={setReplyTo}
        replyName={replyTo ? senderNameFor(replyTo.senderId, nameContext) : ""}
        mention={mention}
        onMentionChange={setMention}
        members={mentionMembers}
        userId={userId}
        send={send}
        onSent={onSent}
        textareaRef={textareaRef}
        draft={draft}
      />
      {conversation && isGroup ? (
        <GroupInfoPanel open={infoOpen} onClose={closeInfo} conversation={conversation} />
      ) : null}
      <ForwardDialog
        open={forwarding !== null}
        message={forwarding}
        currentConversationId={conversationId ?? ""}
        onClose={closeForward}
      />
      {popover ? <UserPopover {...popover} onClose={closePopover} /> : null}
    </div>
  );
}
