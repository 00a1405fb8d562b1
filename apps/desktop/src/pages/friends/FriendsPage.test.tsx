import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import * as friendships from "../../lib/people/friendships";
import type { Friendship } from "../../lib/people/friendships";
import { initI18n } from "../../lib/i18n";
import { FriendshipsContext, type FriendshipsContextValue } from "../../providers/FriendshipsProvider";
import { FriendsPage } from "./FriendsPage";

// Rendering pages is slow on a busy machine; the default 5 s is not a statement about speed.
vi.setConfig({ testTimeout: 30_000 });

const person = (id: string) => ({ userId: id, username: id, displayName: id.toUpperCase(), avatarUrl: null });

function context(list: Friendship[]): FriendshipsContextValue {
  return {
    friendships: list,
    loading: false,
    error: null,
    refresh: async () => {},
    ...friendships.countFriendships(list),
  };
}

function renderPage(list: Friendship[] = []) {
  return render(
    <FriendshipsContext.Provider value={context(list)}>
      <MemoryRouter>
        <FriendsPage />
      </MemoryRouter>
    </FriendshipsContext.Provider>,
  );
}

const type = (text: string) =>
  fireEvent.change(screen.getByRole("searchbox"), {
    target: { value: text },
  });

beforeAll(async () => {
  await initI18n("en");
});
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the friends search", () => {
  it("waits for 2 characters and 250 ms of quiet, then asks once", async () => {
    const search = vi.spyOn(friendships, "searchUsers").mockResolvedValue([person("ann")]);
    renderPage();
    type("a");
    await act(async () => vi.advanceTimersByTime(300));
    expect(screen.getByText("Type at least 2 characters.")).toBeTruthy();
    expect(search).not.toHaveBeenCalled();
    type("an");
    await act(async () => vi.advanceTimersByTime(200));
    type("ann");
    await act(async () => vi.advanceTimersByTime(249));
    expect(search).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(search).toHaveBeenCalledTimes(1);
    expect(search.mock.calls[0]?.[1]).toBe("ann");
    expect(screen.getByText("ANN")).toBeTruthy();
  });

  it("offers accept to a hit who already sent a request, and shows the other states", async () => {
    vi.spyOn(friendships, "searchUsers").mockResolvedValue([
      person("inc"),
      person("out"),
      person("fri"),
      person("new"),
    ]);
    const at = "2030-01-01T00:00:00Z";
    renderPage([
      { peer: person("inc"), status: "pending", direction: "incoming", createdAt: at, acceptedAt: null },
      { peer: person("out"), status: "pending", direction: "outgoing", createdAt: at, acceptedAt: null },
      { peer: person("fri"), status: "accepted", direction: "outgoing", createdAt: at, acceptedAt: at },
    ]);
    type("xx");
    await act(async () => vi.advanceTimersByTime(250));
    const results = within(screen.getByTestId("search-results"));
    const rowOf = (name: string) => results.getByText(name).closest("li") as HTMLElement;
    expect(rowOf("INC").textContent).toContain("Accept");
    expect(rowOf("OUT").textContent).toContain("Request sent");
    expect(rowOf("FRI").textContent).toContain("Already friends");
    expect(rowOf("NEW").textContent).toContain("Send request");
  });

  it("a newer query discards the answer of an older one", async () => {
    let answerOld: (v: ReturnType<typeof person>[]) => void = () => {};
    vi.spyOn(friendships, "searchUsers").mockImplementation((_c, query) =>
      query === "ol" ? new Promise((resolve) => (answerOld = resolve)) : Promise.resolve([person("newer")]),
    );
    renderPage();
    type("ol");
    await act(async () => vi.advanceTimersByTime(250));
    type("ne");
    await act(async () => vi.advanceTimersByTime(250));
    await act(async () => answerOld([person("older")]));
    expect(screen.queryByText("OLDER")).toBeNull();
    expect(screen.getByText("NEWER")).toBeTruthy();
  });
});
