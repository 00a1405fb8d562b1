import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  client,
  env,
  latestMail,
  mailCount,
  newUser,
  REDIRECT,
  requestSignUp,
  sql,
  uniqueEmail,
  uniqueUsername,
} from './helpers.js';

test('sign-up is refused without a valid invite, with the ERR_ code in the message', async () => {
  const cases = [
    { invite: 'NOPE-NOPE-000', code: 'ERR_INVITE_NOT_FOUND' },
    { invite: '', code: 'ERR_INVITE_CODE_REQUIRED' },
    { invite: env.inviteCode, username: 'x', code: 'ERR_USERNAME_INVALID' },
  ];
  for (const c of cases) {
    const email = uniqueEmail('refused');
    const { data, error } = await client().auth.signInWithOtp({
      email,
      options: {
        shouldCreateUser: true,
        emailRedirectTo: REDIRECT,
        data: { invite_code: c.invite, username: c.username ?? uniqueUsername('r'), locale: 'en' },
      },
    });
    assert.ok(error, `expected a refusal for ${JSON.stringify(c)}`);
    assert.match(error.message, new RegExp(c.code));
    assert.ok(error.status >= 400 && error.status < 500, `status ${error.status}`);
    assert.equal(data.user, null);
    assert.equal(mailCount(email), 0, 'no mail for a refused sign-up');
  }
});

test('sign-up with a valid invite, then code sign-in, refresh, sign-out and getUser', async () => {
  const { client: c, user, session, email } = await newUser('alice');
  assert.equal(user.email, email);
  assert.equal(session.token_type, 'bearer');
  assert.ok(session.refresh_token);

  const got = await c.auth.getUser();
  assert.equal(got.error, null);
  assert.equal(got.data.user.id, user.id);
  assert.equal(got.data.user.user_metadata.email_verified, true);

  const refreshed = await c.auth.refreshSession();
  assert.equal(refreshed.error, null);
  assert.notEqual(refreshed.data.session.refresh_token, session.refresh_token, 'rotated');
  assert.equal(refreshed.data.user.id, user.id);

  const unknown = await client().auth.refreshSession({ refresh_token: 'not-a-token' });
  assert.equal(unknown.error.code, 'refresh_token_not_found');

  // Log-in of an existing user by code: a magic-link mail.
  const second = client();
  const before = mailCount(email);
  assert.equal((await second.auth.signInWithOtp({ email, options: { shouldCreateUser: false } })).error?.status, 429,
    'resend limit');
  const signOut = await c.auth.signOut({ scope: 'local' });
  assert.equal(signOut.error, null);
  const after = await c.auth.getUser(refreshed.data.session.access_token);
  assert.ok(after.error, 'getUser after sign-out fails');
  assert.ok([401, 403, 400].includes(after.error.status), `status ${after.error.status}`);
  assert.equal(mailCount(email), before);
});

test('a refresh token used twice ends the session', async () => {
  const { session } = await newUser('eve');
  const first = await client().auth.refreshSession({ refresh_token: session.refresh_token });
  assert.equal(first.error, null);
  await new Promise((r) => setTimeout(r, 2100)); // past the suite's reuse window
  const replay = await client().auth.refreshSession({ refresh_token: session.refresh_token });
  assert.equal(replay.error?.code, 'refresh_token_already_used');
  const next = await client().auth.refreshSession({ refresh_token: first.data.session.refresh_token });
  assert.ok(next.error, 'the whole session is gone after a replay');
});

test('a user made outside sign-up (as the seed makes its administrator) signs in by code', async () => {
  const email = uniqueEmail('seeded');
  sql(`insert into auth.users (id, aud, role, email, email_confirmed_at, raw_app_meta_data, created_at, updated_at)
       values (gen_random_uuid(), 'authenticated', 'authenticated', '${email}', now(), '{"provider": "email"}', now(), now())`);
  const c = client();
  const { error } = await c.auth.signInWithOtp({ email, options: { shouldCreateUser: false } });
  assert.equal(error, null);
  const mail = await latestMail(email);
  const verified = await c.auth.verifyOtp({ email, token: mail.code, type: 'email' });
  assert.equal(verified.error, null);
  assert.equal(verified.data.user.email, email);
});

test('log-in of an unknown address answers as any other, creates nobody and tells only the address', async () => {
  const email = uniqueEmail('nobody');
  const { error } = await client().auth.signInWithOtp({ email, options: { shouldCreateUser: false } });
  assert.equal(error, null);
  assert.equal(sql(`select count(*) from auth.users where email = '${email}'`), '0');
  const notice = await latestMail(email);
  assert.equal(notice.code, '', 'the mail carries no code');
});

test('wrong, reused and guessed codes are refused', async () => {
  const email = uniqueEmail('bob');
  const c = client();
  const mail = await requestSignUp(c, email, 'bob');
  const wrong = mail.code === '000000' ? '111111' : '000000';
  const bad = await c.auth.verifyOtp({ email, token: wrong, type: 'email' });
  assert.equal(bad.error.status, 403);
  assert.equal(bad.error.code, 'otp_expired');
  const good = await c.auth.verifyOtp({ email, token: mail.code, type: 'email' });
  assert.equal(good.error, null);
  const reused = await client().auth.verifyOtp({ email, token: mail.code, type: 'email' });
  assert.equal(reused.error.code, 'otp_expired', 'a code works once');
});

test('too many wrong codes spend the code', async () => {
  const email = uniqueEmail('carol');
  const c = client();
  const mail = await requestSignUp(c, email, 'carol');
  for (let i = 0; i < 5; i += 1) {
    const wrong = String((Number(mail.code) + 1 + i) % 1000000).padStart(6, '0');
    assert.ok((await c.auth.verifyOtp({ email, token: wrong, type: 'email' })).error);
  }
  const late = await c.auth.verifyOtp({ email, token: mail.code, type: 'email' });
  assert.equal(late.error?.code, 'otp_expired');
});

test('the mail link signs in through the redirect fragment', async () => {
  const email = uniqueEmail('dave');
  const c = client();
  const mail = await requestSignUp(c, email, 'dave');
  const res = await fetch(mail.link, { redirect: 'manual' });
  assert.equal(res.status, 303);
  const location = new URL(res.headers.get('location'));
  assert.equal(`${location.origin}${location.pathname}`, REDIRECT);
  const params = new URLSearchParams(location.hash.slice(1));
  assert.equal(params.get('type'), 'signup');
  const { data, error } = await c.auth.setSession({
    access_token: params.get('access_token'),
    refresh_token: params.get('refresh_token'),
  });
  assert.equal(error, null);
  assert.equal(data.user.email, email);

  const reused = await fetch(mail.link, { redirect: 'manual' });
  const failed = new URLSearchParams(new URL(reused.headers.get('location')).hash.slice(1));
  assert.equal(failed.get('error_code'), 'otp_expired');
});

test('a PKCE client gets a code it can exchange with its verifier only', async () => {
  const { createClient } = await import('@supabase/supabase-js');
  const { default: ws } = await import('ws');
  const store = new Map();
  const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v), removeItem: (k) => store.delete(k) };
  const { email } = await newUser('pkce');
  await new Promise((r) => setTimeout(r, 2100)); // the suite's resend interval
  const c = createClient(env.url, env.anonKey, {
    auth: { flowType: 'pkce', storage, persistSession: true, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: ws },
  });
  const { error } = await c.auth.signInWithOtp({ email, options: { shouldCreateUser: false, emailRedirectTo: REDIRECT } });
  assert.equal(error, null);
  const mail = await latestMail(email, 1);
  const res = await fetch(mail.link, { redirect: 'manual' });
  const code = new URL(res.headers.get('location')).searchParams.get('code');
  assert.ok(code);
  const bad = await client().auth.exchangeCodeForSession(code);
  assert.ok(bad.error, 'no verifier, no session');
  const good = await c.auth.exchangeCodeForSession(code);
  assert.equal(good.error, null);
  assert.equal(good.data.user.email, email);
});

test('bad tokens get clear 4xx answers', async () => {
  const c = client();
  const forged = `${env.anonKey.split('.').slice(0, 2).join('.')}.AAAA`;
  const user = await c.auth.getUser(forged);
  assert.equal(user.error.status, 403);
  const r = await fetch(`${env.url}/auth/v1/user`, { headers: { apikey: env.anonKey } });
  assert.equal(r.status, 401);
  const noKey = await fetch(`${env.url}/rest/v1/profiles`);
  assert.equal(noKey.status, 401);
  const badJson = await fetch(`${env.url}/auth/v1/otp`, {
    method: 'POST',
    headers: { apikey: env.anonKey, 'content-type': 'application/json' },
    body: '{"email":',
  });
  assert.equal(badJson.status, 400);
  const huge = await fetch(`${env.url}/auth/v1/otp`, {
    method: 'POST',
    headers: { apikey: env.anonKey, 'content-type': 'application/json' },
    body: 'x'.repeat(9 * 1024 * 1024),
  }).catch((e) => e);
  assert.ok(huge instanceof Error || huge.status === 413, 'oversized body refused');
  const health = await fetch(`${env.url}/health`);
  assert.equal(health.status, 200, 'still serving');
});
