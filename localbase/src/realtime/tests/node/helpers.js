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
};

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function client(key = env.anonKey) {
  return createClient(env.url, key, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: ws },
  });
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
