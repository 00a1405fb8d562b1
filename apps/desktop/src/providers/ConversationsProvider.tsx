import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { loadConversationList, type ConversationSummary } from "../lib/conversations/conversations";
import { playNotificationChime } from "../lib/system/notificationSound";
import { sendNotification } from "../lib/system/osNotify";
import { updateTrayUnread } from "../lib/system/trayUnread";
import { isWindowFocused, onWindowFocusChange } from "../lib/system/windowFocus";
import {
  classifyIncoming,
  createCoalescedRunner,
  listenForCatchUp,
  nextMuteEnd,
  sumUnread,
  unreadAfterRefresh,
} from "../lib/conversations/conversationsUnread";
import {
  readLastRead,
  readReadFloor,
  withReadFloor,
  writeLastRead,
  type LastReadMap,
} from "../lib/conversations/lastRead";
import type { PresenceState } from "../lib/account/profiles";
import { loadOnEveryJoin } from "../lib/realtime/loadOnJoin";
import { openNamedChannel } from "../lib/realtime/namedChannels";
import { supabaseClient } from "../lib/backend/supabaseClient";
import { requestPushDelivery } from "../lib/system/webPush";
import { useAuth } from "./AuthProvider";
import { createProviderContext } from "./providerContext";

export interface ConversationsContextValue {
  conversations: readonly ConversationSummary[];
  loading: boolean;
  error: string | null;
  unread: Readonly<Record<string, number>>;
  /** Unread messages of the conversations that are not muted. */
  totalUnread: number;
  refresh: () => Promise<void>;
  markRead: (conversationId: string) => void;
  /**
   * Says which conversation is open (null: none) and marks it read. Answers when it was read
   * before on this installation (null: never), for what the opening shows as new.
   */
  setActiveConversation: (conversationId: string | null) => string | null;
}

const [ConversationsContext, useConversationsContext] = createProviderContext<ConversationsContextValue>(
  "useConversationsContext",
  "ConversationsProvider",
);
export { ConversationsContext, useConversationsContext };

export const catchUpIntervalMs = 30_000;
/**
 * A new message's chime, notice and list refresh come this long after its row: the open
 * conversation decrypts and draws the same row meanwhile, without this work before it on the
 * page's thread.
 */
export const incomingFollowUpDelayMs = 50;
const loadFailedText = "failed to load conversations";

interface MessageRow {
  conversation_id?: string;
  sender_id?: string;
}

interface ProfileRow {
  user_id?: string;
  banned?: boolean;
}

/**
 * The signed-in user's conversations and unread counts for the whole page, kept fresh from one
 * realtime channel. All handlers run on the page's event loop and read the latest state through
 * refs, so several events in a row each count.
 */
export function ConversationsProvider({ children }: { children: ReactNode }) {
  const { t } = useTranslation(["app", "common", "errors"]);
  const { session, profile, signOut } = useAuth();
  const userId = session?.user.id ?? null;

  const [conversations, setConversations] = useState<ConversationSummary[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [unread, setUnread] = useState<Record<string, number>>({});

  const activeRef = useRef<string | null>(null);
  const presenceRef = useRef<PresenceState>("offline");
  const focusedRef = useRef(isWindowFocused());
  const listRef = useRef<ConversationSummary[]>([]);
  const lastReadRef = useRef<LastReadMap | null>(null);
  const textsRef = useRef({ newMessage: "" });
  const signOutRef = useRef(signOut);
  const refreshRef = useRef<() => Promise<void>>(async () => {});

  // Read once per mount: this installation's map, kept in memory from here on.
  if (lastReadRef.current === null) lastReadRef.current = readLastRead();
  const newMessageText = t("app:notifications.new_message");
  const presence = profile?.presenceState ?? "offline";
  useEffect(() => {
    presenceRef.current = presence;
    textsRef.current = { newMessage: newMessageText };
    signOutRef.current = signOut;
  }, [presence, newMessageText, signOut]);

  const markRead = useCallback((conversationId: string) => {
    const map = lastReadRef.current ?? {};
    map[conversationId] = new Date(Date.now()).toISOString();
    lastReadRef.current = map;
    writeLastRead(map);
    setUnread((prev) => (prev[conversationId] ? { ...prev, [conversationId]: 0 } : prev));
  }, []);

  const setActiveConversation = useCallback(
    (conversationId: string | null) => {
      activeRef.current = conversationId;
      if (conversationId === null) return null;
      const floor = userId ? readReadFloor(userId) : null;
      const before =
        withReadFloor(lastReadRef.current ?? {}, [conversationId], floor)[conversationId] ?? null;
      markRead(conversationId);
      return before;
    },
    [markRead, userId],
  );

  useEffect(
    () =>
      onWindowFocusChange((focused) => {
        focusedRef.current = focused;
        if (focused && activeRef.current !== null) markRead(activeRef.current);
      }),
    [markRead],
  );

  const refresh = useCallback(() => refreshRef.current(), []);

  useEffect(() => {
    listRef.current = [];
    setConversations([]);
    setUnread({});
    setError(null);
    if (!userId) {
      refreshRef.current = async () => {};
      setLoading(false);
      return;
    }
    setLoading(true);
    let alive = true;
    const stillCurrent = () => alive;
    const run = createCoalescedRunner(async () => {
      if (listRef.current.length === 0) setLoading(true);
      try {
        const listing = await loadConversationList(
          supabaseClient,
          lastReadRef.current ?? {},
          readReadFloor(userId),
        );
        if (!stillCurrent()) return;
        listRef.current = listing.conversations;
        setConversations(listing.conversations);
        setUnread(unreadAfterRefresh(listing.conversations, listing.unread, activeRef.current));
        setError(null);
      } catch (err) {
        if (!stillCurrent()) return;
        const message = err instanceof Error ? err.message : (err as { message?: unknown } | null)?.message;
        setError(typeof message === "string" && message ? message : loadFailedText);
      } finally {
        if (stillCurrent()) setLoading(false);
      }
    });
    refreshRef.current = run;
    void run();

    const onInsert = (row: MessageRow) => {
      const id = row.conversation_id;
      const outcome =
        typeof id === "string" && typeof row.sender_id === "string"
          ? classifyIncoming(
              { conversationId: id, senderId: row.sender_id },
              {
                userId,
                activeConversationId: activeRef.current,
                windowFocused: focusedRef.current,
                presence: presenceRef.current,
                conversation: listRef.current.find((c) => c.id === id),
                now: Date.now(),
              },
              textsRef.current,
            )
          : null;
      if (id && outcome?.kind === "read") markRead(id);
      if (id && outcome?.kind === "unread") setUnread((prev) => ({ ...prev, [id]: (prev[id] ?? 0) + 1 }));
      setTimeout(() => {
        if (!alive) return;
        if (outcome?.kind === "own") requestPushDelivery();
        if (outcome?.kind === "unread" && outcome.alert) {
          playNotificationChime();
          void sendNotification(outcome.alert);
        }
        void run();
      }, incomingFollowUpDelayMs);
    };

    // Everybody's profile changes arrive here; only those of people in the list change it.
    const onProfile = (row: ProfileRow) => {
      if (row.user_id === userId && row.banned === true) {
        void signOutRef.current().catch((err: unknown) => console.warn("sign-out after ban failed", err));
        return;
      }
      if (listRef.current.some((c) => c.members.some((m) => m.userId === row.user_id))) void run();
    };

    const channel = openNamedChannel(supabaseClient, `conv-ctx:${userId}`, (ch) =>
      ch
        .on(
          "postgres_changes",
          { event: "*", schema: "public", table: "conversation_members" },
          () => void run(),
        )
        .on("postgres_changes", { event: "*", schema: "public", table: "conversations" }, () => void run())
        .on("postgres_changes", { event: "UPDATE", schema: "public", table: "profiles" }, (p) =>
          onProfile(p.new as ProfileRow),
        )
        .on("postgres_changes", { event: "INSERT", schema: "public", table: "messages" }, (p) =>
          onInsert(p.new as MessageRow),
        )
        .subscribe(loadOnEveryJoin(run)),
    );

    const stopCatchUp = listenForCatchUp(
      { subscribe: () => channel.current?.subscribe() },
      run,
      catchUpIntervalMs,
    );
    return () => {
      alive = false;
      stopCatchUp();
      channel.close();
    };
  }, [userId, markRead]);

  // A mute that runs out counts again from that moment.
  const [muteTick, setMuteTick] = useState(0);
  useEffect(() => {
    const end = nextMuteEnd(conversations);
    if (end === null) return;
    const timer = setTimeout(() => setMuteTick((n) => n + 1), Math.min(end - Date.now() + 1, 2 ** 31 - 1));
    return () => clearTimeout(timer);
  }, [conversations, muteTick]);
  const totalUnread = useMemo(
    () => sumUnread(unread, conversations, Date.now()),
    // muteTick: the time has moved past a mute's end.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [unread, conversations, muteTick],
  );
  useEffect(() => {
    void updateTrayUnread(totalUnread);
  }, [totalUnread]);
  // Signed out, the signed-in pages go and this provider with them: the tray is left with nothing.
  useEffect(() => () => void updateTrayUnread(0), []);

  const value = useMemo<ConversationsContextValue>(
    () => ({ conversations, loading, error, unread, totalUnread, refresh, markRead, setActiveConversation }),
    [conversations, loading, error, unread, totalUnread, refresh, markRead, setActiveConversation],
  );
  return <ConversationsContext.Provider value={value}>{children}</ConversationsContext.Provider>;
}
