import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  addReaction,
  keepUnchangedSummaries,
  listReactionsForMessages,
  planExclusiveVote,
  reactionsChannelName,
  removeReaction,
  summarizeReactions,
  type ReactionRow,
  type ReactionSummary,
} from "../lib/messages/reactions";
import { loadOnEveryJoin } from "../lib/realtime/loadOnJoin";
import { openNamedChannel } from "../lib/realtime/namedChannels";
import { supabaseClient } from "../lib/backend/supabaseClient";
import { afterNextPaint } from "../lib/ui/afterPaint";
import { useLatestCallback } from "./useLatestCallback";

export type { ReactionSummary } from "../lib/messages/reactions";

// The reactions of the shown messages, live, with toggling and the exclusive vote of polls.

export interface UseReactionsResult {
  byMessage: ReadonlyMap<string, ReactionSummary[]>;
  toggle: (messageId: string, emoji: string) => Promise<void>;
  voteExclusive: (messageId: string, emoji: string, optionEmojis: readonly string[]) => Promise<void>;
}

export function useReactions(
  messageIds: readonly string[],
  userId: string | null | undefined,
): UseReactionsResult {
  const [rows, setRows] = useState<ReactionRow[]>([]);
  const key = messageIds.join(",");
  const generation = useRef(0);

  // The ids whose reactions `rows` holds, and the whole reads under way.
  const loaded = useRef(new Set<string>());
  const wholeReads = useRef(0);

  const load = useCallback(async () => {
    const ids = key === "" ? [] : key.split(",");
    const mine = ++generation.current;
    if (ids.length === 0) {
      loaded.current = new Set();
      setRows([]);
      return;
    }
    wholeReads.current += 1;
    try {
      const found = await listReactionsForMessages(supabaseClient, ids);
      if (mine !== generation.current) return;
      loaded.current = new Set(ids);
      setRows(found);
    } catch (err) {
      console.warn("listReactionsForMessages failed", err);
    } finally {
      wholeReads.current -= 1;
    }
  }, [key]);

  const loadNow = useLatestCallback(load);

  // A list that grows by a few messages (one arriving, older ones paged in) reads the reactions of
  // those alone, after the frame that draws them; any other change reads them all.
  useEffect(() => {
    const ids = key === "" ? [] : key.split(",");
    const known = loaded.current;
    const added = ids.filter((id) => !known.has(id));
    if (known.size === 0 || added.length === ids.length) {
      void load();
      return;
    }
    const kept = new Set(ids);
    if (ids.length - added.length < known.size) {
      loaded.current = new Set([...known].filter((id) => kept.has(id)));
      setRows((all) => all.filter((r) => kept.has(r.message_id)));
    }
    if (added.length === 0) return;
    return afterNextPaint(() => {
      // A whole read of the list before this change would drop what this one adds: read anew.
      if (wholeReads.current > 0) {
        void loadNow();
        return;
      }
      const mine = generation.current;
      listReactionsForMessages(supabaseClient, added).then(
        (found) => {
          // A whole read begun since reads these too.
          if (mine !== generation.current) return;
          for (const id of added) loaded.current.add(id);
          const fresh = new Set(added);
          setRows((all) => [...all.filter((r) => !fresh.has(r.message_id)), ...found]);
        },
        (err: unknown) => console.warn("listReactionsForMessages failed", err),
      );
    });
  }, [key, load, loadNow]);

  // One channel while the list grows: its name keeps to the first ids, and the ids it listens for
  // are read when a change comes, so a new message does not leave and join it again.
  const idsRef = useRef(new Set<string>());
  useEffect(() => {
    idsRef.current = new Set(key === "" ? [] : key.split(","));
  }, [key]);
  const channelName = key === "" ? null : reactionsChannelName(key.split(","));
  useEffect(() => {
    if (channelName === null) return;
    const channel = openNamedChannel(supabaseClient, channelName, (ch) =>
      ch
        .on("postgres_changes", { event: "*", schema: "public", table: "message_reactions" }, (payload) => {
          const changed =
            (payload.new as Partial<ReactionRow> | null)?.message_id ??
            (payload.old as Partial<ReactionRow> | null)?.message_id;
          if (changed && idsRef.current.has(changed)) void loadNow();
        })
        .subscribe(loadOnEveryJoin(loadNow)),
    );
    return () => channel.close();
  }, [channelName, loadNow]);

  // A reload gives every message new summaries; those that did not change stay the ones the rows
  // were drawn with.
  const byMessageRef = useRef<ReadonlyMap<string, ReactionSummary[]>>(new Map());
  const byMessage = useMemo(
    () => keepUnchangedSummaries(byMessageRef.current, summarizeReactions(rows, userId)),
    [rows, userId],
  );
  useEffect(() => {
    byMessageRef.current = byMessage;
  }, [byMessage]);

  // The handlers stay the same as the list grows, so that the rows keep their props.
  const toggle = useCallback(
    async (messageId: string, emoji: string) => {
      if (!userId) return;
      const mine = byMessageRef.current.get(messageId)?.find((s) => s.emoji === emoji)?.mine ?? false;
      if (mine) await removeReaction(supabaseClient, messageId, emoji);
      else await addReaction(supabaseClient, messageId, emoji);
      await loadNow();
    },
    [userId, loadNow],
  );

  const voteExclusive = useCallback(
    async (messageId: string, emoji: string, optionEmojis: readonly string[]) => {
      if (!userId) return;
      const plan = planExclusiveVote(byMessageRef.current.get(messageId) ?? [], emoji, optionEmojis);
      for (const old of plan.remove) await removeReaction(supabaseClient, messageId, old);
      if (plan.add) await addReaction(supabaseClient, messageId, plan.add);
      await loadNow();
    },
    [userId, loadNow],
  );

  return { byMessage, toggle, voteExclusive };
}
