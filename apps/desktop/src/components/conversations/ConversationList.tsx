import { useEffect, useRef, useState } from "react";
import type { ConversationSummary } from "../../lib/conversations/conversations";
import { ConversationRow } from "./ConversationRow";
import { conversationPageSize } from "./conversationListModel";

export interface ConversationListProps {
  items: readonly ConversationSummary[];
  activeId: string | null;
  unread: Readonly<Record<string, number>>;
  onAccept: (conversationId: string) => void;
}

/** Renders 40 rows at first and 40 more whenever the end marker comes within 200 px of view. */
export function ConversationList({ items, activeId, unread, onAccept }: ConversationListProps) {
  const [visibleCount, setVisibleCount] = useState(conversationPageSize);
  const [shownFor, setShownFor] = useState(items.length);
  const listRef = useRef<HTMLUListElement>(null);
  const markerRef = useRef<HTMLLIElement>(null);

  // A change in the number of items starts over at one page.
  if (shownFor !== items.length) {
    setShownFor(items.length);
    setVisibleCount(conversationPageSize);
  }

  const shown = items.length <= conversationPageSize ? items : items.slice(0, visibleCount);
  const more = shown.length < items.length;

  useEffect(() => {
    const marker = markerRef.current;
    if (!more || !marker || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setVisibleCount((count) => Math.min(items.length, count + conversationPageSize));
        }
      },
      { root: listRef.current?.parentElement ?? null, rootMargin: "200px 0px 200px 0px" },
    );
    observer.observe(marker);
    return () => observer.disconnect();
  }, [more, items.length, visibleCount]);

  return (
    <ul ref={listRef} className="flex flex-col gap-0.5 px-2 pb-2">
      {shown.map((item) => (
        <ConversationRow
          key={item.id}
          item={item}
          active={item.id === activeId}
          unreadCount={unread[item.id] ?? 0}
          onAccept={onAccept}
        />
      ))}
      {more ? (
        <li
          ref={markerRef}
          className="py-2 text-center text-sm text-fg-muted"
          data-testid="conversation-list-more"
        >
          …
        </li>
      ) : null}
    </ul>
  );
}
