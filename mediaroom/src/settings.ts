// Settings come from the environment only; the key pair is the one the token function signs with.

export interface Limits {
  /** Largest signalling frame accepted, in bytes. */
  maxFrameBytes: number;
  maxRooms: number;
  maxParticipantsPerRoom: number;
  maxTracksPerParticipant: number;
  /** Rooms one identity may be in at once. */
  maxRoomsPerIdentity: number;
  /** Largest session description a client may offer, in bytes, and its media sections. */
  maxOfferBytes: number;
  maxOfferSections: number;
  /**
   * What may wait for one participant that does not read: signalling bytes not yet taken by its
   * socket (or held while it is away), and data-channel bytes. Past either bound, or when the
   * oldest of them waited longer than maxQueueSeconds, the participant is dropped.
   */
  maxQueuedBytes: number;
  maxQueueSeconds: number;
}

export interface Settings {
  host: string;
  /** 0 lets the system choose; the chosen port is printed. */
  port: number;
  apiKey: string;
  apiSecret: string;
  /** Seconds between the client's pings, and how long silence may last before it is dropped. */
  pingInterval: number;
  pingTimeout: number;
  /** Seconds a participant whose connection dropped stays in its room, waiting to resume. */
  resumeWindow: number;
  /** Threads that host rooms; the main thread only answers HTTP and moves frames. */
  workers: number;
  limits: Limits;
}

export const defaultLimits: Limits = {
  maxFrameBytes: 256 * 1024,
  maxRooms: 64,
  maxParticipantsPerRoom: 16,
  maxTracksPerParticipant: 8,
  maxRoomsPerIdentity: 3,
  maxOfferBytes: 128 * 1024,
  maxOfferSections: 64,
  maxQueuedBytes: 1024 * 1024,
  maxQueueSeconds: 10,
};

/** One thread per two cores beyond the main one, from one to four. */
export function defaultWorkers(cores: number): number {
  return Math.max(1, Math.min(4, Math.floor((cores - 1) / 2)));
}

type Env = Record<string, string | undefined>;

function integer(env: Env, name: string, fallback: number, min: number, max: number): number {
  const raw = env[name];
  if (raw === undefined || raw === "") return fallback;
  const value = Number(raw);
  if (!Number.isInteger(value) || value < min || value > max) {
    throw new Error(`${name} must be a whole number from ${min} to ${max}, not "${raw}"`);
  }
  return value;
}

/** Reads the settings; throws with a message naming the setting that is missing or wrong. */
export function readSettings(env: Env, cores = 2): Settings {
  const apiKey = env.LIVEKIT_API_KEY ?? "";
  const apiSecret = env.LIVEKIT_API_SECRET ?? "";
  if (!apiKey || !apiSecret) throw new Error("LIVEKIT_API_KEY and LIVEKIT_API_SECRET are required");
  if (apiSecret.length < 32) throw new Error("LIVEKIT_API_SECRET must have at least 32 characters");
  const host = env.MEDIAROOM_HOST ?? "127.0.0.1";
  const pingInterval = integer(env, "MEDIAROOM_PING_INTERVAL", 5, 1, 60);
  const pingTimeout = integer(env, "MEDIAROOM_PING_TIMEOUT", 15, 2, 300);
  if (pingTimeout <= pingInterval) {
    throw new Error("MEDIAROOM_PING_TIMEOUT must be longer than MEDIAROOM_PING_INTERVAL");
  }
  const limit = (name: string, key: keyof Limits, min: number, max: number) =>
    integer(env, name, defaultLimits[key], min, max);
  return {
    host,
    port: integer(env, "MEDIAROOM_PORT", 7880, 0, 65535),
    apiKey,
    apiSecret,
    pingInterval,
    pingTimeout,
    resumeWindow: integer(env, "MEDIAROOM_RESUME_WINDOW", 20, 0, 300),
    workers: integer(env, "MEDIAROOM_WORKERS", defaultWorkers(cores), 1, 64),
    limits: {
      maxFrameBytes: integer(env, "MEDIAROOM_MAX_FRAME_BYTES", defaultLimits.maxFrameBytes, 1024, 16 << 20),
      maxRooms: integer(env, "MEDIAROOM_MAX_ROOMS", defaultLimits.maxRooms, 1, 10000),
      maxParticipantsPerRoom: integer(
        env,
        "MEDIAROOM_MAX_PARTICIPANTS",
        defaultLimits.maxParticipantsPerRoom,
        1,
        1000,
      ),
      maxTracksPerParticipant: integer(
        env,
        "MEDIAROOM_MAX_TRACKS",
        defaultLimits.maxTracksPerParticipant,
        1,
        64,
      ),
      maxRoomsPerIdentity: limit("MEDIAROOM_MAX_ROOMS_PER_IDENTITY", "maxRoomsPerIdentity", 1, 1000),
      maxOfferBytes: limit("MEDIAROOM_MAX_OFFER_BYTES", "maxOfferBytes", 4096, 16 << 20),
      maxOfferSections: limit("MEDIAROOM_MAX_OFFER_SECTIONS", "maxOfferSections", 4, 1024),
      maxQueuedBytes: limit("MEDIAROOM_MAX_QUEUED_BYTES", "maxQueuedBytes", 16 * 1024, 1 << 30),
      maxQueueSeconds: limit("MEDIAROOM_MAX_QUEUE_SECONDS", "maxQueueSeconds", 1, 600),
    },
  };
}
