// Shared set-up for the conformance tests: clients of the real supabase-js against the running
// localbase, the mail folder, and a few database fixtures made with psql.
import { createClient } from '@supabase/supabase-js';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import ws from 'ws';

export const env = {
  url: need('SUPABASE_URL'),
  anonKey: need('SUPABASE_ANON_KEY'),
  serviceKey: need('SUPABASE_SERVICE_ROLE_KEY'),
  inviteCode: need('QUORVIN_INVITE_CODE'),
  mailDir: need('MAIL_DIR'),
};
export const REDIRECT = 'http://localhost:1420/auth/callback';

function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (run through tools/test/41-localbase-conformance.sh)`);
  return v;
}

export function client(key = env.anonKey) {
  return createClient(env.url, key, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: ws },
  });
}

let counter = 0;
export function uniqueEmail(tag) {
  counter += 1;
  return `${tag}-${process.pid}-${Date.now()}-${counter}@example.com`;
}
export function uniqueUsername(tag) {
  counter += 1;
  return `${tag}_${(Date.now() % 1e8).toString(36)}${counter}`;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The newest mail to `email`, waiting up to 5 s for it.
export async function latestMail(email, after = 0) {
  for (let i = 0; i < 50; i += 1) {
    const mails = readdirSync(env.mailDir)
      .filter((f) => f.endsWith('.json') && !f.startsWith('.'))
      .sort()
      .map((f) => JSON.parse(readFileSync(join(env.mailDir, f), 'utf8')))
      .filter((m) => m.to === email.toLowerCase());
    if (mails.length > after) return mails[mails.length - 1];
    await sleep(100);
  }
  throw new Error(`no mail for ${email}`);
}

export function mailCount(email) {
  return readdirSync(env.mailDir)
    .filter((f) => f.endsWith('.json') && !f.startsWith('.'))
    .map((f) => JSON.parse(readFileSync(join(env.mailDir, f), 'utf8')))
    .filter((m) => m.to === email.toLowerCase()).length;
}

// Asks for a sign-up code with the seeded invite; returns the mail that carries it.
export async function requestSignUp(c, email, tag) {
  const { error } = await c.auth.signInWithOtp({
    email,
    options: {
      shouldCreateUser: true,
      emailRedirectTo: REDIRECT,
      data: { invite_code: env.inviteCode, username: uniqueUsername(tag), locale: 'en' },
    },
  });
  if (error) throw error;
  return latestMail(email);
}

// Signs a new user up with the seeded invite and returns {client, user, session, email}.
export async function newUser(tag) {
  const email = uniqueEmail(tag);
  const c = client();
  const mail = await requestSignUp(c, email, tag);
  const { data, error: verr } = await c.auth.verifyOtp({ email, token: mail.code, type: 'email' });
  if (verr) throw verr;
  return { client: c, user: data.user, session: data.session, email };
}

// Runs SQL as the database superuser (fixtures only); returns the trimmed output.
export function sql(text) {
  return execFileSync('psql', ['-X', '-At', '-v', 'ON_ERROR_STOP=1', '-c', text], {
    encoding: 'utf8',
  }).trim();
}
