import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { Avatar } from "../../components/ui/Avatar";
import { IconChat, IconCheckCircle, IconUsers } from "../../components/ui/icons";
import { Spinner } from "../../components/ui/Spinner";
import { createDm, type UserSummary } from "../../lib/conversations/conversations";
import { describeError } from "../../lib/i18n/errors";
import {
  acceptFriendship,
  removeFriendship,
  searchHitAction,
  searchMinChars,
  searchUsers,
  sendFriendRequest,
} from "../../lib/people/friendships";
import { supabaseClient } from "../../lib/backend/supabaseClient";
import { useFriendshipsContext } from "../../providers/FriendshipsProvider";

export const searchDelayMs = 250;
type Tab = "friends" | "pending" | "requests";

const buttonBase = "flex items-center gap-1.5 rounded-lg px-3 py-1.5 text-sm font-medium disabled:opacity-50";
const primary = `${buttonBase} bg-accent text-accent-fg hover:opacity-90`;
const secondary = `${buttonBase} border border-line text-fg hover:bg-surface-2`;
const danger = `${buttonBase} bg-rose-500/10 text-rose-500 hover:bg-rose-500/20`;

function PersonRow({ user, children }: { user: UserSummary; children: ReactNode }) {
  return (
    <li className="flex items-center gap-3 rounded-xl px-3 py-2 hover:bg-surface-2" data-testid="person-row">
      <Avatar url={user.avatarUrl} displayName={user.displayName} className="h-9 w-9" />
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-semibold text-fg">{user.displayName}</p>
        <p className="truncate text-xs text-fg-muted">@{user.username}</p>
      </div>
      <div className="flex shrink-0 items-center gap-2">{children}</div>
    </li>
  );
}

/** Finds people by username, sends and answers friend requests, and opens direct conversations. */
export function FriendsPage() {
  const { t } = useTranslation(["app", "common", "errors"]);
  const navigate = useNavigate();
  const { friendships, loading, error, refresh, acceptedCount, outgoingCount, incomingCount } =
    useFriendshipsContext();
  const [tab, setTab] = useState<Tab>("friends");
  const [text, setText] = useState("");
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<UserSummary[]>([]);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState<string | null>(null);
  const [busyKey, setBusyKey] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);

  useEffect(() => {
    const timer = window.setTimeout(() => setQuery(text.trim()), searchDelayMs);
    return () => window.clearTimeout(timer);
  }, [text]);

  useEffect(() => {
    setSearchError(null);
    if (query.length < searchMinChars) {
      setResults([]);
      setSearching(false);
      return;
    }
    // A newer query makes this answer stale.
    let current = true;
    setSearching(true);
    searchUsers(supabaseClient, query, 10).then(
      (found) => {
        if (!current) return;
        setResults(found);
        setSearching(false);
      },
      (err: unknown) => {
        if (!current) return;
        setSearchError(describeError(t, err));
        setSearching(false);
      },
    );
    return () => {
      current = false;
    };
  }, [query, t]);

  const act = async (key: string, action: () => Promise<unknown>) => {
    setBusyKey(key);
    setActionError(null);
    try {
      await action();
      await refresh();
    } catch (err) {
      setActionError(describeError(t, err));
    } finally {
      setBusyKey(null);
    }
  };

  const spinnerOr = (key: string, content: ReactNode) =>
    busyKey === key ? <Spinner className="h-4 w-4" /> : content;

  const accept = (user: UserSummary) => (
    <button
      type="button"
      className={primary}
      disabled={busyKey === user.userId}
      onClick={() => act(user.userId, () => acceptFriendship(supabaseClient, user.userId))}
    >
      {spinnerOr(user.userId, t("app:friends.action_accept"))}
    </button>
  );

  const resultAction = (user: UserSummary) => {
    switch (searchHitAction(friendships, user.userId)) {
      case "friends":
        return (
          <span className="flex items-center gap-1 rounded-full bg-emerald-500/10 px-2.5 py-1 text-xs font-medium text-emerald-600">
            <IconCheckCircle className="h-3.5 w-3.5" />
            {t("app:friends.already_friends")}
          </span>
        );
      case "sent":
        return (
          <span className="rounded-full bg-surface-2 px-2.5 py-1 text-xs font-medium text-fg-muted">
            {t("app:friends.request_sent")}
          </span>
        );
      case "accept":
        return accept(user);
      case "request":
        return (
          <button
            type="button"
            className={primary}
            disabled={busyKey === user.userId}
            onClick={() => act(user.userId, () => sendFriendRequest(supabaseClient, user.userId))}
          >
            {spinnerOr(user.userId, t("app:friends.send_request"))}
          </button>
        );
    }
  };

  const tabEntries = friendships.filter((f) =>
    tab === "friends"
      ? f.status === "accepted"
      : f.status === "pending" && f.direction === (tab === "pending" ? "outgoing" : "incoming"),
  );

  const tabActions = (user: UserSummary) => {
    if (tab === "friends") {
      const rowBusy = busyKey === user.userId || busyKey === `msg-${user.userId}`;
      return (
        <>
          <button
            type="button"
            className={primary}
            disabled={rowBusy}
            onClick={() =>
              act(`msg-${user.userId}`, async () =>
                navigate(`/chats/${await createDm(supabaseClient, user.userId)}`),
              )
            }
          >
            {spinnerOr(`msg-${user.userId}`, <IconChat className="h-4 w-4" />)}
            {t("app:friends.action_message")}
          </button>
          <button
            type="button"
            className={danger}
            disabled={rowBusy}
            onClick={() => act(user.userId, () => removeFriendship(supabaseClient, user.userId))}
          >
            {spinnerOr(user.userId, t("app:friends.action_unfriend"))}
          </button>
        </>
      );
    }
    if (tab === "pending") {
      return (
        <button
          type="button"
          className={secondary}
          disabled={busyKey === user.userId}
          onClick={() => act(user.userId, () => removeFriendship(supabaseClient, user.userId))}
        >
          {spinnerOr(user.userId, t("app:friends.action_cancel"))}
        </button>
      );
    }
    return (
      <>
        {accept(user)}
        <button
          type="button"
          className={secondary}
          disabled={busyKey === user.userId}
          onClick={() => act(user.userId, () => removeFriendship(supabaseClient, user.userId))}
        >
          {t("app:friends.action_decline")}
        </button>
      </>
    );
  };

  const tabs: { key: Tab; label: string; count: number }[] = [
    { key: "friends", label: t("app:friends.tab_friends"), count: acceptedCount },
    { key: "pending", label: t("app:friends.tab_pending"), count: outgoingCount },
    { key: "requests", label: t("app:friends.tab_requests"), count: incomingCount },
  ];
  const emptyText = t(
    tab === "friends"
      ? "app:friends.empty_friends"
      : tab === "pending"
        ? "app:friends.empty_pending"
        : "app:friends.empty_requests",
  );

  let resultsBody: ReactNode = null;
  if (text.trim() !== "") {
    if (query.length < searchMinChars) {
      resultsBody = <p className="text-sm text-fg-muted">{t("app:friends.search_min_chars")}</p>;
    } else if (searching) {
      resultsBody = (
        <p className="flex items-center gap-2 text-sm text-fg-muted">
          <Spinner className="h-4 w-4" />…
        </p>
      );
    } else if (searchError) {
      resultsBody = (
        <p role="alert" className="text-sm text-rose-500">
          {searchError}
        </p>
      );
    } else if (results.length === 0) {
      resultsBody = <p className="text-sm text-fg-muted">{t("app:friends.search_no_results")}</p>;
    } else {
      resultsBody = (
        <>
          <h2 className="mb-1 text-xs font-semibold uppercase tracking-wide text-fg-muted">
            {t("app:friends.search_results_title")}
          </h2>
          <ul className="flex flex-col gap-0.5">
            {results.map((user) => (
              <PersonRow key={user.userId} user={user}>
                {resultAction(user)}
              </PersonRow>
            ))}
          </ul>
        </>
      );
    }
  }

  return (
    <div className="mx-auto flex h-full max-w-3xl flex-col gap-5 px-6 py-8">
      <h1 className="font-display text-2xl font-semibold text-fg">{t("app:friends.title")}</h1>
      <input
        type="search"
        autoComplete="off"
        autoCapitalize="off"
        spellCheck={false}
        value={text}
        onChange={(event) => setText(event.target.value)}
        placeholder={t("app:friends.search_placeholder")}
        aria-label={t("app:friends.search_placeholder")}
        className="w-full rounded-xl border border-line bg-surface-2 px-4 py-2.5 text-sm text-fg outline-none focus:border-accent"
      />
      {resultsBody ? (
        <section data-testid="search-results" className="rounded-2xl border border-line bg-surface-2 p-4">
          {resultsBody}
        </section>
      ) : null}
      <div role="tablist" className="flex gap-1 rounded-xl bg-surface-2 p-1">
        {tabs.map((entry) => (
          <button
            key={entry.key}
            type="button"
            role="tab"
            aria-selected={tab === entry.key}
            onClick={() => setTab(entry.key)}
            className={`flex-1 rounded-lg px-3 py-1.5 text-sm font-medium ${tab === entry.key ? "bg-surface-3 text-fg shadow-sm" : "text-fg-muted hover:text-fg"}`}
          >
            {entry.label} · {entry.count}
          </button>
        ))}
      </div>
      {error ? (
        <p role="alert" className="rounded-lg bg-rose-500/10 p-3 text-sm text-rose-500">
          {error}
        </p>
      ) : null}
      {actionError ? (
        <p role="alert" className="rounded-lg bg-rose-500/10 p-3 text-sm text-rose-500">
          {actionError}
        </p>
      ) : null}
      {loading ? (
        <p className="flex items-center gap-2 text-sm text-fg-muted">
          <Spinner className="h-4 w-4" />…
        </p>
      ) : tabEntries.length === 0 ? (
        <div className="flex flex-col items-center gap-2 p-8 text-center text-fg-muted">
          <IconUsers className="h-8 w-8" />
          <p className="text-sm">{emptyText}</p>
        </div>
      ) : (
        <ul className="flex flex-col gap-0.5" data-testid={`tab-${tab}`}>
          {tabEntries.map((f) => (
            <PersonRow key={f.peer.userId} user={f.peer}>
              {tabActions(f.peer)}
            </PersonRow>
          ))}
        </ul>
      )}
    </div>
  );
}
