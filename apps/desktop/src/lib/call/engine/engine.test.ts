import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CallSignal } from "../signals";
import {
  createCallEngine,
  type CallEngine,
  type CallRuntimes,
  type ConversationInfo,
  type EngineMixer,
  type RoomEvents,
  type SessionInfo,
} from "./engine";
import type { CallEventStatus } from "./state";

// The engine with a fake room, fake signals and fake timers: each test drives one call through the
// transitions a user meets and checks the state, the signals and the call events that result.

interface FakeRoom {
  id: number;
  /** The media server's session of the room this client is in. */
  session: string;
  remoteParticipants: Map<string, { identity: string }>;
  events: RoomEvents;
  connected: boolean;
  disconnected: boolean;
}

interface Gate {
  promise: Promise<void>;
  open: () => void;
  fail: (err: Error) => void;
}

function gate(): Gate {
  let open!: () => void;
  let fail!: (err: Error) => void;
  const promise = new Promise<void>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { promise, open, fail };
}

const me = "user-me";
const conv = (id: string, memberIds: string[], type: "dm" | "group" = "group"): ConversationInfo => ({
  id,
  type,
  name: type === "group" ? "Crew" : null,
  peer: null,
  members: [me, ...memberIds].map((userId) => ({ userId, accepted: true, profile: { displayName: userId } })),
});

function harness(
  options: {
    userId?: string;
    conversations?: ConversationInfo[];
    presence?: "online" | "dnd";
    runtimes?: CallRuntimes;
  } = {},
) {
  const rooms: FakeRoom[] = [];
  const mixers: { gains: number[]; destroyed: boolean; startedMuted: boolean }[] = [];
  const signals: { to: string; signal: CallSignal }[] = [];
  const events: {
    conversationId: string;
    status: CallEventStatus;
    mediaKind: string;
    durationSec: number;
  }[] = [];
  /** The caller each record named, in the order the records were written. */
  const callers: (string | null)[] = [];
  const notifications: { title: string; body: string }[] = [];
  const presenceLeft: string[] = [];
  const gates: { token?: Gate; connect?: Gate; mic?: Gate } = {};
  const share = { on: false, refuse: false, starts: 0, stops: 0 };
  const played: { id: string; overlap?: boolean; onEnded: () => void }[] = [];
  const stopped: (string | undefined)[] = [];
  const gainRefreshes: { watching: string[]; muted: string[] }[] = [];
  let failConnect: Error | null = null;
  let failE2ee: Error | null = null;
  let failToken: Error | null = null;
  let failRoom: Error | null = null;
  let prepared = 0;
  let cameraStarts = 0;
  let nextId = 0;
  const session: SessionInfo = {
    userId: options.userId ?? me,
    presence: options.presence ?? "online",
    conversations: options.conversations ?? [conv("c1", ["user-b", "user-c"])],
  };
  const engine: CallEngine<FakeRoom> = createCallEngine<FakeRoom>({
    session: () => session,
    sendSignal: async (to, signal) => {
      signals.push({ to, signal });
    },
    emitCallEvent: async (conversationId, status, mediaKind, durationSec, callerUserId) => {
      events.push({ conversationId, status, mediaKind, durationSec });
      callers.push(callerUserId);
    },
    notify: (text) => notifications.push(text),
    newCallId: () => `call-${++nextId}`,
    runtimes: options.runtimes,
    soundboard: {
      play: async (_mixer, id, opts) => {
        if (id === "gone") return false;
        played.push({ id, ...opts });
        return true;
      },
      setMasterGain: async (v) => Math.min(1, v),
      setMonitorGain: async (v) => Math.min(1, v),
    },
    log: { warn: () => undefined, error: () => undefined },
    media: {
      prepare: () => {
        prepared += 1;
      },
      fetchToken: async () => {
        await gates.token?.promise;
        if (failToken) throw failToken;
        return { url: "ws://127.0.0.1:1", token: "t" };
      },
      createRoom: async (_conversationId, roomEvents) => {
        if (failRoom) throw failRoom;
        const room: FakeRoom = {
          id: rooms.length,
          session: `RM_${rooms.length}`,
          remoteParticipants: new Map(),
          events: roomEvents,
          connected: false,
          disconnected: false,
        };
        rooms.push(room);
        return { room, e2ee: true };
      },
      connect: async (room) => {
        await gates.connect?.promise;
        if (failConnect) throw failConnect;
        room.connected = true;
      },
      roomSession: async (room) => room.session,
      enableE2ee: async () => {
        if (failE2ee) throw failE2ee;
      },
      startMic: async (_room, _previous, muted) => {
        await gates.mic?.promise;
        const record = { gains: [] as number[], destroyed: false, startedMuted: muted };
        mixers.push(record);
        const mixer: EngineMixer = {
          setMicGain: (g) => record.gains.push(g),
          stopAll: (id) => stopped.push(id),
          destroy: () => {
            record.destroyed = true;
          },
        };
        return mixer;
      },
      startCamera: async () => {
        cameraStarts += 1;
      },
      setCamera: async () => undefined,
      cameraEnabled: () => false,
      startScreenShare: async () => {
        share.starts += 1;
        if (share.refuse) return false;
        share.on = true;
        return true;
      },
      stopScreenShare: async () => {
        share.stops += 1;
        share.on = false;
      },
      disconnect: async (room) => {
        room.disconnected = true;
      },
      broadcastPresence: () => undefined,
      enterPresence: (conversationId) => ({
        leave: async () => {
          presenceLeft.push(conversationId);
        },
      }),
      refreshRemoteGains: (s) =>
        gainRefreshes.push({ watching: [...s.watchingShareUserIds], muted: [...s.screenShareAudioMutedIds] }),
      switchMicrophone: async () => undefined,
      switchOutput: async () => undefined,
      stopNativeCapture: async () => undefined,
    },
  });
  const room = () => rooms[rooms.length - 1]!;
  const state = () => engine.getSnapshot().state;
  const join = (identity: string) => {
    room().remoteParticipants.set(identity, { identity });
    room().events.participantConnected();
  };
  const leave = (identity: string) => {
    room().remoteParticipants.delete(identity);
    room().events.participantDisconnected();
  };
  const signalsOf = (type: CallSignal["type"]) => signals.filter((s) => s.signal.type === type);
  return {
    engine,
    session,
    rooms,
    room,
    mixers,
    signals,
    signalsOf,
    events,
    callers,
    notifications,
    presenceLeft,
    gates,
    failNextConnect: (err: Error) => {
      failConnect = err;
    },
    failE2ee: (err: Error) => {
      failE2ee = err;
    },
    failToken: (err: Error) => {
      failToken = err;
    },
    failRoom: (err: Error) => {
      failRoom = err;
    },
    prepared: () => prepared,
    cameraStarts: () => cameraStarts,
    state,
    join,
    leave,
    share,
    played,
    stopped,
    gainRefreshes,
  };
}

const invite = (
  callId: string,
  from = "user-b",
  conversationId = "c1",
  kind: "audio" | "video" = "audio",
): CallSignal => ({
  type: "invite",
  callId,
  conversationId,
  fromUserId: from,
  kind,
  sentAt: new Date().toISOString(),
});

/** Lets every settled promise run its continuation. */
const settle = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-01T10:00:00.000Z"));
});
afterEach(() => {
  vi.useRealTimers();
});

describe("outgoing calls", () => {
  it("alone in the conversation: no invite, rings 45 s after the join, then missed and idle", async () => {
    const h = harness({ conversations: [conv("solo", [])] });
    await h.engine.startCall("solo");
    expect(h.signals).toEqual([]);
    expect(h.state().kind).toBe("outgoing");
    await vi.advanceTimersByTimeAsync(44_999);
    expect(h.state().kind).toBe("outgoing");
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(h.state()).toEqual({ kind: "idle" });
    expect(h.events).toEqual([
      { conversationId: "solo", status: "missed", mediaKind: "audio", durationSec: 0 },
    ]);
    expect(h.room().disconnected).toBe(true);
    expect(h.mixers[0]!.destroyed).toBe(true);
  });

  it("invites every accepted member but the user, once each, with the call's id", async () => {
    const c = conv("c1", ["user-b", "user-c"]);
    const h = harness({
      conversations: [
        { ...c, members: [...c.members, { userId: "user-d", accepted: false, profile: null }] },
      ],
    });
    await h.engine.startCall("c1", "video");
    expect(h.signalsOf("invite").map((s) => s.to)).toEqual(["user-b", "user-c"]);
    expect(h.signalsOf("invite")[0]!.signal).toMatchObject({
      callId: "call-1",
      fromUserId: me,
      kind: "video",
    });
  });

  it("one of two declines keeps ringing; the second ends it as declined", async () => {
    const h = harness();
    await h.engine.startCall("c1");
    h.engine.handleSignal({ type: "reject", callId: "call-1", byUserId: "user-b" });
    expect(h.state().kind).toBe("outgoing");
    h.engine.handleSignal({ type: "reject", callId: "call-other", byUserId: "user-c" });
    expect(h.state().kind).toBe("outgoing");
    h.engine.handleSignal({ type: "reject", callId: "call-1", byUserId: "user-c" });
    await settle();
    expect(h.state()).toEqual({ kind: "idle" });
    expect(h.events.map((e) => [e.status, e.durationSec])).toEqual([["declined", 0]]);
    // The ring timer died with the call.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.events).toHaveLength(1);
  });

  it("a decline after the call once connected is ignored", async () => {
    const h = harness();
    await h.engine.startCall("c1");
    h.join("user-b");
    expect(h.state().kind).toBe("connected");
    h.engine.handleSignal({ type: "reject", callId: "call-1", byUserId: "user-b" });
    h.engine.handleSignal({ type: "reject", callId: "call-1", byUserId: "user-c" });
    expect(h.state().kind).toBe("connected");
    expect(h.events).toEqual([]);
  });

  it("hanging up while ringing cancels every invite and writes missed", async () => {
    const h = harness();
    await h.engine.startCall("c1");
    await h.engine.hangup();
    expect(h.signalsOf("cancel").map((s) => s.to)).toEqual(["user-b", "user-c"]);
    expect(h.events.map((e) => e.status)).toEqual(["missed"]);
    expect(h.state()).toEqual({ kind: "idle" });
  });

  it("a failed join ends in error with its text and cancels the invites", async () => {
    const h = harness();
    h.failNextConnect(new Error("could not establish signal connection"));
    await h.engine.startCall("c1");
    expect(h.state()).toEqual({ kind: "error", message: "could not establish signal connection" });
    expect(h.signalsOf("cancel")).toHaveLength(2);
    expect(h.room().disconnected).toBe(true);
    // Busy while in error: a new call does nothing until hang-up.
    await h.engine.startCall("c1");
    expect(h.state().kind).toBe("error");
    await h.engine.hangup();
    expect(h.state().kind).toBe("idle");
  });
});

describe("media encryption", () => {
  it("a room whose encryption cannot be switched on is left: the call never goes on in the clear", async () => {
    const h = harness();
    h.failE2ee(new Error("no insertable streams"));
    await h.engine.startCall("c1");
    expect(h.state().kind).toBe("error");
    expect(h.engine.getSnapshot().isE2EEActive).toBe(false);
    expect(h.room().disconnected).toBe(true);
    expect(h.mixers).toHaveLength(0);
    expect(h.signalsOf("cancel")).toHaveLength(2);
  });
});

describe("the way into the room", () => {
  it("makes the room with its key while the token is on its way, and connects only with both", async () => {
    const h = harness();
    const g = gate();
    h.gates.token = g;
    const starting = h.engine.startCall("c1");
    await settle();
    expect(h.rooms).toHaveLength(1);
    expect(h.room().connected).toBe(false);
    g.open();
    await starting;
    expect(h.room().connected).toBe(true);
    expect(h.engine.getSnapshot().isE2EEActive).toBe(true);
  });

  it.each([
    ["the room is refused for want of a key", { room: true, token: false }, "no key for this call"],
    ["the token is refused", { room: false, token: true }, "not a member"],
    ["both are refused", { room: true, token: true }, "no key for this call"],
  ])(
    "when %s, nothing connects, no microphone starts and the room is let go",
    async (_name, fail, message) => {
      const h = harness({ conversations: [conv("c1", ["user-b"])] });
      if (fail.room) h.failRoom(new Error("no key for this call"));
      if (fail.token) h.failToken(new Error("not a member"));
      h.engine.handleSignal(invite("x1"));
      await h.engine.acceptIncoming();
      expect(h.state()).toEqual({ kind: "error", message });
      for (const r of h.rooms) expect(r).toMatchObject({ connected: false, disconnected: true });
      expect(h.mixers).toHaveLength(0);
      expect(h.engine.getSnapshot()).toMatchObject({ room: null, isE2EEActive: false });
    },
  );

  it("starts the camera of a video join beside the microphone, once encryption is on", async () => {
    const h = harness();
    const g = gate();
    h.gates.mic = g;
    const starting = h.engine.startCall("c1", "video");
    await settle();
    expect(h.cameraStarts()).toBe(1);
    expect(h.engine.getSnapshot()).toMatchObject({ isE2EEActive: true, isCameraEnabled: true });
    g.open();
    await starting;
    expect(h.mixers).toHaveLength(1);
  });

  it("readies the media layer when a call rings here, not for an invite it turns away", async () => {
    const h = harness();
    h.engine.handleSignal(invite("x1", "user-b"));
    expect(h.prepared()).toBe(1);
    h.engine.handleSignal(invite("x2", "user-c"));
    h.engine.handleSignal(invite("x3", "stranger"));
    expect(h.prepared()).toBe(1);
  });
});

describe("incoming calls", () => {
  it("an invite rings with a notification; a cancel of that call ends it with a missed-call notice", async () => {
    const h = harness();
    h.engine.handleSignal(invite("x1"));
    expect(h.state()).toMatchObject({ kind: "incoming", callId: "x1", fromUserId: "user-b" });
    expect(h.notifications).toEqual([{ title: "Crew", body: "user-b ruft die Gruppe" }]);
    h.engine.handleSignal({ type: "cancel", callId: "other", byUserId: "user-b" });
    expect(h.state().kind).toBe("incoming");
    h.engine.handleSignal({ type: "cancel", callId: "x1", byUserId: "user-b" });
    expect(h.state().kind).toBe("idle");
    expect(h.notifications[1]).toEqual({ title: "Verpasster Anruf", body: "user-b hat aufgelegt" });
  });

  it.each([
    ["while in another call", async (h: ReturnType<typeof harness>) => h.engine.startCall("c1")],
    [
      "while in error",
      async (h: ReturnType<typeof harness>) => {
        h.failNextConnect(new Error("down"));
        await h.engine.joinActiveCall("c1");
      },
    ],
    [
      "while already ringing",
      async (h: ReturnType<typeof harness>) => h.engine.handleSignal(invite("first")),
    ],
  ])("an invite %s is rejected at once, without ringing or a notice", async (_name, busy) => {
    const h = harness();
    await busy(h);
    const before = h.state();
    const noticesBefore = h.notifications.length;
    h.engine.handleSignal(invite("second", "user-c"));
    await settle();
    expect(h.state()).toEqual(before);
    expect(h.notifications).toHaveLength(noticesBefore);
    expect(h.signalsOf("reject")).toEqual([
      { to: "user-c", signal: { type: "reject", callId: "second", byUserId: me } },
    ]);
  });

  it("signals that do not name a member of the call's conversation do nothing", async () => {
    const ringing = harness();
    for (const forged of [
      invite("f1", "stranger"),
      invite("f2", "user-b", "not-my-conversation"),
      invite("f3", me),
    ]) {
      ringing.engine.handleSignal(forged);
    }
    await settle();
    expect(ringing.state().kind).toBe("idle");
    expect(ringing.notifications).toEqual([]);
    expect(ringing.signalsOf("reject")).toEqual([]);
    // An incoming call ends only by its caller's cancel.
    ringing.engine.handleSignal(invite("x1"));
    ringing.engine.handleSignal({ type: "cancel", callId: "x1", byUserId: "user-c" });
    ringing.engine.handleSignal({ type: "cancel", callId: "x1", byUserId: "stranger" });
    expect(ringing.state()).toMatchObject({ kind: "incoming", callId: "x1" });

    // An outgoing call is declined only by those it invited.
    const calling = harness();
    await calling.engine.startCall("c1");
    for (const by of ["stranger", me]) {
      calling.engine.handleSignal({ type: "reject", callId: "call-1", byUserId: by });
    }
    calling.engine.handleSignal({ type: "reject", callId: "call-1", byUserId: "user-b" });
    await settle();
    expect(calling.state().kind).toBe("outgoing");
    expect(calling.events).toEqual([]);
  });

  it("do not disturb rings without a notification", () => {
    const h = harness({ presence: "dnd" });
    h.engine.handleSignal(invite("x1"));
    expect(h.state().kind).toBe("incoming");
    expect(h.notifications).toEqual([]);
  });

  it("declining sends the caller a reject and returns to idle", () => {
    const h = harness();
    h.engine.handleSignal(invite("x1"));
    h.engine.rejectIncoming();
    expect(h.state().kind).toBe("idle");
    expect(h.signalsOf("reject")).toEqual([
      { to: "user-b", signal: { type: "reject", callId: "x1", byUserId: me } },
    ]);
  });

  it("accepting audio-only joins with the invite's call id and connects when the caller is there", async () => {
    const h = harness();
    h.engine.handleSignal(invite("x1", "user-b", "c1", "video"));
    const accepting = h.engine.acceptIncoming("audio");
    expect(h.state()).toEqual({ kind: "connecting", callId: "x1", conversationId: "c1", mediaKind: "audio" });
    await accepting;
    // The caller left already: connecting until the user hangs up.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.state().kind).toBe("connecting");
    h.join("user-b");
    expect(h.state()).toMatchObject({ kind: "connected", callId: "x1", mediaKind: "audio" });
  });

  it("two devices of one user both ring; the caller ignores the second device's decline once connected", async () => {
    const caller = harness({ userId: "user-b", conversations: [{ ...conv("c1", []), members: [] }] });
    caller.session.conversations = [
      {
        id: "c1",
        type: "dm",
        name: null,
        peer: null,
        members: ["user-b", me].map((userId) => ({ userId, accepted: true, profile: null })),
      },
    ];
    const laptop = harness();
    const desktop = harness();
    await caller.engine.startCall("c1");
    for (const { to, signal } of caller.signalsOf("invite")) {
      expect(to).toBe(me);
      laptop.engine.handleSignal(signal);
      desktop.engine.handleSignal(signal);
    }
    expect([laptop.state().kind, desktop.state().kind]).toEqual(["incoming", "incoming"]);
    await laptop.engine.acceptIncoming();
    caller.join(me);
    expect(caller.state().kind).toBe("connected");
    expect(desktop.state().kind).toBe("incoming");
    desktop.engine.rejectIncoming();
    for (const { signal } of desktop.signalsOf("reject")) caller.engine.handleSignal(signal);
    expect(caller.state().kind).toBe("connected");
    expect(caller.events).toEqual([]);
  });
});

describe("connected calls", () => {
  async function connected(h = harness()) {
    await h.engine.startCall("c1");
    h.join("user-b");
    return h;
  }

  it("hanging up as the last one writes ended in whole seconds since the start", async () => {
    const h = await connected();
    await vi.advanceTimersByTimeAsync(65_700);
    h.leave("user-b");
    await h.engine.hangup();
    expect(h.events).toEqual([
      { conversationId: "c1", status: "ended", mediaKind: "audio", durationSec: 65 },
    ]);
    expect(h.engine.getSnapshot().lastCallConversationId).toBeNull();
    expect(h.presenceLeft).toEqual(["c1"]);
  });

  it("hanging up while others stay writes nothing and offers the rejoin", async () => {
    const h = await connected();
    await h.engine.hangup();
    expect(h.events).toEqual([]);
    expect(h.engine.getSnapshot()).toMatchObject({ state: { kind: "idle" }, lastCallConversationId: "c1" });
  });

  it("a start time in the future (clock set back) gives a duration of 0", async () => {
    const h = await connected();
    vi.setSystemTime(new Date("2026-03-01T09:00:00.000Z"));
    h.leave("user-b");
    await h.engine.hangup();
    expect(h.events[0]!.durationSec).toBe(0);
  });

  it("left alone, the call ends after five minutes with its duration", async () => {
    const h = await connected();
    h.leave("user-b");
    await vi.advanceTimersByTimeAsync(299_999);
    expect(h.state().kind).toBe("connected");
    // Someone coming back stops the alone timer.
    h.join("user-c");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.state().kind).toBe("connected");
    h.leave("user-c");
    await vi.advanceTimersByTimeAsync(300_000);
    await settle();
    expect(h.state().kind).toBe("idle");
    expect(h.events).toEqual([
      { conversationId: "c1", status: "ended", mediaKind: "audio", durationSec: 609 },
    ]);
  });

  it.each([
    ["the others left the old session while this client was away", [], []],
    [
      "someone came back to the new session, then left",
      ["user-b"],
      [{ conversationId: "c1", status: "ended", mediaKind: "audio", durationSec: 0 }],
    ],
  ])("after a full reconnect into a new room session: %s", async (_name, returning, expected) => {
    // Full reconnects unwind the remote participants first, then join the room again; when the
    // others had left meanwhile, the room is a new session and the last one of the old wrote the end.
    const h = await connected();
    h.leave("user-b");
    h.room().events.connectionState("reconnecting");
    h.room().session = "RM_later";
    h.room().events.connectionState("connected");
    for (const id of returning) {
      h.join(id);
      await settle();
      h.leave(id);
    }
    await h.engine.hangup();
    await settle();
    expect(h.events).toEqual(expected);
  });

  it("the room dropping returns to idle with a rejoin offer and releases the microphone at once", async () => {
    const h = await connected();
    h.room().events.connectionState("disconnected");
    expect(h.engine.getSnapshot()).toMatchObject({
      state: { kind: "idle" },
      lastCallConversationId: "c1",
      room: null,
      isMuted: false,
      isDeafened: false,
    });
    expect(h.mixers[0]!.destroyed).toBe(true);
    expect(h.presenceLeft).toEqual(["c1"]);
    expect(h.events).toEqual([]);
  });

  it("a reconnection through the connection keeps startedAt; a participant arriving first sets a new one", async () => {
    const h = await connected();
    const started = (h.state() as { startedAt: string }).startedAt;
    await vi.advanceTimersByTimeAsync(3_000);
    h.room().events.connectionState("reconnecting");
    expect(h.state()).toMatchObject({ kind: "reconnecting", startedAt: started });
    h.room().events.connectionState("connected");
    expect(h.state()).toMatchObject({ kind: "connected", startedAt: started });
    h.room().events.connectionState("reconnecting");
    await vi.advanceTimersByTimeAsync(2_000);
    h.join("user-c");
    expect(h.state().kind).toBe("connected");
    expect((h.state() as { startedAt: string }).startedAt).not.toBe(started);
  });

  it.each([
    [
      "the caller hangs up last",
      async (h: ReturnType<typeof harness>) => {
        await h.engine.startCall("c1");
        h.join("user-b");
      },
      me,
    ],
    [
      "the one called hangs up last",
      async (h: ReturnType<typeof harness>) => {
        h.engine.handleSignal(invite("x1", "user-b"));
        await h.engine.acceptIncoming();
        h.join("user-b");
      },
      "user-b",
    ],
    [
      "a call joined while it ran",
      async (h: ReturnType<typeof harness>) => {
        await h.engine.joinActiveCall("c1");
        h.join("user-b");
      },
      null,
    ],
  ])("the ended call's record names its caller when %s", async (_name, begin, caller) => {
    const h = harness();
    await begin(h);
    h.leave("user-b");
    await h.engine.hangup();
    expect(h.events.map((e) => e.status)).toEqual(["ended"]);
    expect(h.callers).toEqual([caller]);
  });

  it("joining a running call counts as connected after 5 s even when alone, and stays", async () => {
    const h = harness();
    await h.engine.joinActiveCall("c1");
    expect(h.signals).toEqual([]);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(h.state().kind).toBe("connecting");
    await vi.advanceTimersByTimeAsync(1);
    expect(h.state().kind).toBe("connected");
    await vi.advanceTimersByTimeAsync(600_000);
    expect(h.state().kind).toBe("connected");
  });

  it("voice presence updates only the fields it carries", async () => {
    const h = await connected();
    h.room().events.voicePresence("user-b", { deafened: true, muted: true });
    h.room().events.voicePresence("user-b", { muted: false });
    expect(h.engine.getSnapshot()).toMatchObject({
      remoteDeafen: { "user-b": true },
      remoteMute: { "user-b": false },
    });
  });
});

describe("a join that outlives its call", () => {
  it.each([
    ["token", "token"],
    ["connection", "connect"],
    ["microphone", "mic"],
  ] as const)(
    "hanging up while the %s is pending leaves no room and no microphone behind",
    async (_name, step) => {
      const h = harness();
      const g = gate();
      h.gates[step] = g;
      const starting = h.engine.startCall("c1");
      await settle();
      await h.engine.hangup();
      g.open();
      await starting;
      await settle();
      expect(h.state()).toEqual({ kind: "idle" });
      expect(h.engine.getSnapshot().room).toBeNull();
      for (const r of h.rooms) expect(r.disconnected).toBe(true);
      for (const m of h.mixers) expect(m.destroyed).toBe(true);
      expect(h.presenceLeft).toEqual([]);
      // Nothing from the dead join rings on either.
      await vi.advanceTimersByTimeAsync(60_000);
      expect(h.events.map((e) => e.status)).toEqual(["missed"]);
    },
  );

  it("the last decline arriving during the join stops it; a later call is not disturbed", async () => {
    const h = harness({ conversations: [conv("c1", ["user-b"])] });
    const g = gate();
    h.gates.connect = g;
    const starting = h.engine.startCall("c1");
    await settle();
    h.engine.handleSignal({ type: "reject", callId: "call-1", byUserId: "user-b" });
    await settle();
    expect(h.state().kind).toBe("idle");
    delete h.gates.connect;
    await h.engine.startCall("c1");
    expect(h.state()).toMatchObject({ kind: "outgoing", callId: "call-2" });
    g.open();
    await starting;
    await settle();
    expect(h.state()).toMatchObject({ kind: "outgoing", callId: "call-2" });
    expect(h.rooms[0]!.disconnected).toBe(true);
    expect(h.engine.getSnapshot().room).toBe(h.rooms[1]);
    // The old room's late events change nothing.
    h.rooms[0]!.events.connectionState("disconnected");
    expect(h.state()).toMatchObject({ kind: "outgoing", callId: "call-2" });
  });

  it("a join failing after its call was hung up does not turn into the error state", async () => {
    const h = harness();
    const g = gate();
    h.gates.connect = g;
    const joining = h.engine.joinActiveCall("c1");
    await settle();
    await h.engine.hangup();
    g.fail(new Error("socket closed"));
    await joining;
    expect(h.state()).toEqual({ kind: "idle" });
  });
});

describe("mute and deafen", () => {
  it.each([
    ["unmuted", false, [0, 1], false],
    ["muted", true, [0], true],
  ])(
    "deafening a %s user and undeafening restores the mute state",
    async (_name, mutedFirst, _g, mutedAfter) => {
      const h = harness();
      await h.engine.startCall("c1");
      h.join("user-b");
      if (mutedFirst) h.engine.toggleMute();
      h.mixers[0]!.gains.length = 0;
      h.engine.toggleDeafen();
      expect(h.engine.getSnapshot()).toMatchObject({ isDeafened: true, isMuted: true });
      h.engine.toggleDeafen();
      expect(h.engine.getSnapshot()).toMatchObject({ isDeafened: false, isMuted: mutedAfter });
      expect(h.mixers[0]!.gains.at(-1)).toBe(mutedAfter ? 0 : 1);
    },
  );
});

describe("a rebuilt microphone (a settings change, a retry)", () => {
  it.each<[string, ("mute" | "deafen")[], boolean]>([
    ["muted", ["mute"], true],
    ["deafened", ["deafen"], true],
    ["muted and deafened", ["mute", "deafen"], true],
    ["open", [], false],
  ])("of a %s user starts as the user left it", async (_name, actions, muted) => {
    const h = harness();
    await h.engine.startCall("c1");
    h.join("user-b");
    for (const a of actions) (a === "mute" ? h.engine.toggleMute : h.engine.toggleDeafen)();
    await h.engine.retryMic();
    const rebuilt = h.mixers[1]!;
    expect(rebuilt.startedMuted).toBe(muted);
    expect(rebuilt.gains.at(-1)).toBe(muted ? 0 : 1);
    expect(h.engine.getSnapshot()).toMatchObject({ isMuted: muted, isDeafened: actions.includes("deafen") });
  });

  it("with push-to-talk not held, it starts closed", async () => {
    const h = harness({ runtimes: { pushToTalk: ({ open }) => (open(false), () => undefined) } });
    await h.engine.startCall("c1");
    h.join("user-b");
    await h.engine.retryMic();
    expect(h.mixers[1]!.startedMuted).toBe(true);
    expect(h.engine.getSnapshot().isMuted).toBe(true);
  });
});

describe("push-to-talk around the microphone's start", () => {
  it("someone arriving before the microphone is up: the microphone starts closed", async () => {
    const h = harness({ runtimes: { pushToTalk: ({ open }) => (open(false), () => undefined) } });
    const g = gate();
    h.gates.mic = g;
    const starting = h.engine.startCall("c1");
    await settle();
    h.join("user-b");
    expect(h.state().kind).toBe("connected");
    g.open();
    await starting;
    expect(h.engine.getSnapshot().isMuted).toBe(true);
    expect(h.mixers[0]!.gains.at(-1)).toBe(0);
  });
});

describe("screen shares and the viewer's choices", () => {
  async function connected() {
    const h = harness();
    void h.engine.startCall("c1");
    await settle();
    h.join("user-b");
    await settle();
    return h;
  }
  const remoteShare = (trackSid: string, participantId = "user-b") => ({
    track: { sid: trackSid },
    trackSid,
    participantId,
    participantName: participantId,
  });

  it("the own share: nothing without a room, on once published, a refused picker leaves it off", async () => {
    const idle = harness();
    await idle.engine.startScreenShare();
    expect(idle.share.starts).toBe(0);

    const h = await connected();
    h.share.refuse = true;
    await h.engine.startScreenShare();
    expect(h.engine.getSnapshot().isScreenSharing).toBe(false);
    h.share.refuse = false;
    await h.engine.toggleScreenShare();
    expect(h.engine.getSnapshot().isScreenSharing).toBe(true);
    await h.engine.toggleScreenShare();
    expect(h.share.stops).toBe(1);
    expect(h.engine.getSnapshot().isScreenSharing).toBe(false);
    // A share ended from the web view's own control shows through the own tracks.
    h.room().events.localTracksChanged({ camera: false, screen: true });
    expect(h.engine.getSnapshot().isScreenSharing).toBe(true);
    h.room().events.localTracksChanged({ camera: true, screen: false });
    expect(h.engine.getSnapshot()).toMatchObject({ isScreenSharing: false, isCameraEnabled: true });
  });

  it("remote shares are listed once each; watching, hiding and silencing move the gains at once", async () => {
    const h = await connected();
    h.room().events.screenShareSubscribed(remoteShare("TR_1"));
    h.room().events.screenShareSubscribed(remoteShare("TR_1"));
    h.room().events.screenShareSubscribed(remoteShare("TR_2", "user-c"));
    expect(h.engine.getSnapshot().remoteScreenShares.map((s) => s.trackSid)).toEqual(["TR_1", "TR_2"]);

    h.engine.watchShare("user-b");
    h.engine.watchShare("user-c");
    h.engine.setScreenShareAudioMuted("user-c", true);
    expect(h.gainRefreshes.at(-1)).toEqual({ watching: ["user-b", "user-c"], muted: ["user-c"] });
    h.engine.dismissShare("user-b");
    const s = h.engine.getSnapshot();
    expect([...s.watchingShareUserIds]).toEqual(["user-c"]);
    expect([...s.dismissedShareUserIds]).toEqual(["user-b"]);
    const before = h.engine.getSnapshot().dismissedShareUserIds;
    h.engine.dismissShare("user-b");
    expect(h.engine.getSnapshot().dismissedShareUserIds).toBe(before);

    // A sharer who stops and shares again is neither watched nor hidden any more.
    h.room().events.screenShareUnsubscribed("TR_1", "user-b");
    h.room().events.screenShareUnsubscribed("TR_2", "user-c");
    const after = h.engine.getSnapshot();
    expect(after.remoteScreenShares).toEqual([]);
    expect([
      after.watchingShareUserIds.size,
      after.dismissedShareUserIds.size,
      after.screenShareAudioMutedIds.size,
    ]).toEqual([0, 0, 0]);
  });

  it("hanging up empties the shares, the choices and the layout", async () => {
    const h = await connected();
    h.room().events.screenShareSubscribed(remoteShare("TR_1"));
    h.engine.watchShare("user-b");
    h.engine.setCallMode("fullscreen");
    h.engine.setFocusedId("screen:user-b");
    await h.engine.hangup();
    const s = h.engine.getSnapshot();
    expect(s).toMatchObject({
      remoteScreenShares: [],
      callMode: "grid",
      focusedId: null,
      isScreenSharing: false,
    });
    expect(s.watchingShareUserIds.size).toBe(0);
  });
});

describe("the soundboard in a call", () => {
  it("plays into the mixer, marks the sound active until it ends, stops one or all", async () => {
    const h = harness();
    await h.engine.playSoundboard("horn");
    expect(h.played).toEqual([]);
    void h.engine.startCall("c1");
    await settle();
    h.join("user-b");
    await settle();

    await h.engine.playSoundboard("horn");
    await h.engine.playSoundboard("drum", { overlap: true });
    await h.engine.playSoundboard("gone");
    expect([...h.engine.getSnapshot().activeSoundboardIds]).toEqual(["horn", "drum"]);
    expect(h.played.map((p) => [p.id, p.overlap])).toEqual([
      ["horn", undefined],
      ["drum", true],
    ]);
    h.played[1]!.onEnded();
    expect([...h.engine.getSnapshot().activeSoundboardIds]).toEqual(["horn"]);
    h.engine.stopSoundboard("horn");
    await h.engine.playSoundboard("drum");
    h.engine.stopSoundboard();
    expect(h.stopped).toEqual(["horn", undefined]);
    expect(h.engine.getSnapshot().activeSoundboardIds.size).toBe(0);
  });
});
