// Set-up shared by the realtime tests: clients of the real supabase-js against the running
// localbase, signed-in users made through the mail sink, fixtures made with psql, and a bounded
// wait for callbacks.
import { createClient } from '@supabase/supabase-js';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import ws from 'ws';

function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (run through tools/test/43-localbase-realtime.sh)`);
  return v;
}

export const env = {
  url: need('SUPABASE_URL'),
  anonKey: need('SUPABASE_ANON_KEY'),
  serviceKey: need('SUPABASE_SERVICE_ROLE_KEY'),
  inviteCode: need('QUORVIN_INVITE_CODE'),
  mailDir: need('MAIL_DIR'),
  // A second server on the same database whose heartbeat timeout is short, for silent clients.
  shortHeartbeat: {
    url: process.env.RT_SHORT_HEARTBEAT_URL ?? '',
    timeoutMs: Number(process.env.RT_SHORT_HEARTBEAT_SECONDS ?? 0) * 1000,
  },
};

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const made = [];
export function client(key = env.anonKey, { url = env.url, heartbeatIntervalMs } = {}) {
  const c = createClient(url, key, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: ws, ...(heartbeatIntervalMs ? { heartbeatIntervalMs } : {}) },
  });
  made.push(c);
  return c;
}

// Closes every client's socket, so the test process ends as soon as its tests do.
export async function closeClients() {
  for (const c of made.splice(0)) {
    await c.removeAllChannels();
    c.realtime.disconnect();
  }
}

export const wsUrl = (query, base = env.url) =>
  `${base.replace(/^http/, 'ws')}/realtime/v1/websocket?${query}`;
export const isReply = (ref) => (m) => (Array.isArray(m) ? m[1] === ref : m.ref === ref);

// A bare WebSocket with a queue of decoded text messages: {sock, inbox, next(predicate, ms)}.
export async function rawSocket(vsn = '2.0.0', apikey = env.anonKey, base = env.url) {
  const sock = new ws(wsUrl(`apikey=${apikey}&vsn=${vsn}`, base));
  const inbox = [];
  sock.on('message', (data, isBinary) => {
    if (!isBinary) inbox.push(JSON.parse(data.toString()));
  });
  await new Promise((resolve, reject) => {
    sock.once('open', resolve);
    sock.once('error', reject);
  });
  const next = async (pred, ms = 3000) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const i = inbox.findIndex(pred);
      if (i >= 0) return inbox.splice(i, 1)[0];
      await new Promise((r) => setTimeout(r, 10));
    }
    throw new Error('no such message');
  };
  return { sock, inbox, next };
}

let counter = 0;
async function codeFor(email) {
  for (let i = 0; i < 50; i += 1) {
    const mails = readdirSync(env.mailDir)
      .filter((f) => f.endsWith('.json') && !f.startsWith('.'))
      .map((f) => JSON.parse(readFileSync(join(env.mailDir, f), 'utf8')))
      .filter((m) => m.to === email);
    if (mails.length > 0) return mails[mails.length - 1].code;
    await sleep(100);
  }
  throw new Error(`no mail for ${email}`);
}

// A new signed-in user: {client, user, session}.
export async function newUser(tag) {
  counter += 1;
  const email = `${tag}-${process.pid}-${Date.now()}-${counter}@example.com`;
  const c = client();
  const { error } = await c.auth.signInWithOtp({
    email,
    options: {
      shouldCreateUser: true,
      data: {
        invite_code: env.inviteCode,
        username: `${tag}_${(Date.now() % 1e8).toString(36)}${counter}`,
        locale: 'en',
      },
    },
  });
  if (error) throw error;
  const { data, error: verr } = await c.auth.verifyOtp({
    email,
    token: await codeFor(email),
    type: 'email',
  });
  if (verr) throw verr;
  // Realtime takes the token from the session the client just got.
  c.realtime.setAuth(data.session.access_token);
  return { client: c, user: data.user, session: data.session };
}

// Runs SQL as the database superuser (fixtures only); returns the trimmed output.
export function sql(text) {
  return execFileSync('psql', ['-X', '-q', '-At', '-v', 'ON_ERROR_STOP=1', '-c', text], {
    encoding: 'utf8',
  }).trim();
}

// A group conversation with the given accepted members; returns its id.
export function conversation(...userIds) {
  const id = sql(`insert into public.conversations (type, name) values ('group', 'rt') returning id`);
  for (const u of userIds) {
    sql(`insert into public.conversation_members (conversation_id, user_id, accepted)
         values ('${id}', '${u}', true)`);
  }
  return id;
}

// Inserts a message as the superuser; returns its id.
export function message(conversationId, senderId, keyVersion = 1) {
  return sql(`insert into public.messages (conversation_id, sender_id, ciphertext, nonce, key_version)
              values ('${conversationId}', '${senderId}', decode(repeat('ab', 16), 'hex'),
                      decode(repeat('cd', 24), 'hex'), ${keyVersion}) returning id`);
}

// Resolves once `predicate()` holds, checking every 20 ms for at most `ms`.
export async function until(predicate, ms = 5000, what = 'condition') {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (predicate()) return;
    await sleep(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Subscribes and resolves with the status once it is SUBSCRIBED (or fails with the error).
export function subscribe(channel) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${channel.topic} did not subscribe`)), 8000);
    channel.subscribe((status, err) => {
      if (status === 'SUBSCRIBED') {
        clearTimeout(timer);
        resolve(status);
      } else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') {
        clearTimeout(timer);
        reject(err ?? new Error(status));
      }
    });
  });
}

// Threads, open descriptors and resident memory (bytes) of the localbase process.
export function processStats() {
  const pid = need('LOCALBASE_PID');
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rss = Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) * 1024;
  return {
    threads: readdirSync(`/proc/${pid}/task`).length,
    fds: readdirSync(`/proc/${pid}/fd`).length,
    rss,
  };
}

// Stops the suite's PostgreSQL as a crash would (-m immediate), or starts it again on its port.
export function postgres(action) {
  const command = action === 'crash' ? 'pg_stop "$RT_PG_DIR" immediate' : 'pg_start "$RT_PG_DIR"';
  execFileSync(
    'bash',
    ['-c', `. "$QUORVIN_ROOT/tools/lib/common.sh" && . "$QUORVIN_ROOT/tools/lib/postgres.sh" && ${command}`],
    { stdio: ['ignore', 'ignore', 'inherit'], env: { ...process.env, RT_PG_DIR: need('RT_PG_DIR') } },
  );
}

// A device row for a user (messages are sent from one); returns its id.
export function device(userId) {
  return sql(`insert into public.devices (user_id, platform, public_key)
              values ('${userId}', 'linux', decode(repeat('11', 32), 'hex')) returning id`);
}
