// Sign-up as strangers and racers meet it: an unconfirmed sign-up holds no invite and no name,
// conflicts answer their own 4xx with an ERR_ code, the answers tell nothing about who is
// registered, and codes can be neither flooded nor guessed from one place.
import assert from 'node:assert/strict';
import http from 'node:http';
import { describe, test } from 'node:test';

import { client, env, latestMail, mailCount, newUser, REDIRECT, sql, uniqueEmail, uniqueUsername } from './helpers.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const RESEND_MS = 2100; // the suite's resend interval, and a little

function signUp(email, username, inviteCode = env.inviteCode) {
  return client().auth.signInWithOtp({
    email,
    options: { shouldCreateUser: true, emailRedirectTo: REDIRECT, data: { invite_code: inviteCode, username, locale: 'en' } },
  });
}

function oneUseInvite() {
  const code = `ONCE-${Date.now().toString(36).toUpperCase()}-${Math.floor(Math.random() * 1e4)}`;
  sql(`insert into public.invites (code, uses_limit) values ('${code}', 1)`);
  return code;
}

const uses = (code) => Number(sql(`select uses_count from public.invites where code = '${code}'`));
const nameOf = (email) =>
  sql(`select p.username from public.profiles p join auth.users u on u.id = p.user_id where u.email = '${email}'`);

// A JSON POST to the auth service from another loopback address, as a second client machine.
function postFrom(localAddress, path, body) {
  const { hostname, port } = new URL(env.url);
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: hostname, port, localAddress, method: 'POST', path: `/auth/v1${path}`,
        headers: { apikey: env.anonKey, 'content-type': 'application/json', 'x-supabase-api-version': '2024-01-01' } },
      (res) => {
        let text = '';
        res.on('data', (d) => { text += d; });
        res.on('end', () => resolve({ status: res.statusCode, body: text }));
      },
    );
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

describe('a sign-up takes its invite and its name only once confirmed', () => {
  test('unconfirmed sign-ups hold nothing; the first to confirm gets the name, the other a clear refusal', async () => {
    const invite = oneUseInvite();
    const name = uniqueUsername('wanted');
    const squatter = uniqueEmail('squatter');
    const owner = uniqueEmail('owner');
    assert.equal((await signUp(squatter, name, invite)).error, null);
    assert.equal((await signUp(owner, name, invite)).error, null);
    assert.equal(uses(invite), 0, 'no invite is used before a confirmation');
    assert.equal(nameOf(squatter), '', 'no name is held before a confirmation');

    const ownerMail = await latestMail(owner);
    const confirmed = await client().auth.verifyOtp({ email: owner, token: ownerMail.code, type: 'email' });
    assert.equal(confirmed.error, null);
    assert.equal(nameOf(owner), name);
    assert.equal(uses(invite), 1);

    const squatterMail = await latestMail(squatter);
    const late = await client().auth.verifyOtp({ email: squatter, token: squatterMail.code, type: 'email' });
    assert.equal(late.error?.status, 409);
    assert.match(late.error.message, /ERR_USERNAME_TAKEN/);
    assert.equal(nameOf(squatter), '', 'never another name than the one asked for');
    assert.equal(uses(invite), 1);

    await sleep(RESEND_MS);
    const again = await signUp(squatter, uniqueUsername('other'), invite);
    assert.equal(again.error?.status, 400);
    assert.match(again.error.message, /ERR_INVITE_EXHAUSTED/);
  });

  test("a sign-up made for somebody else's address gives way to the owner's own", async () => {
    const victim = uniqueEmail('victim');
    assert.equal((await signUp(victim, uniqueUsername('evil'))).error, null);
    await sleep(RESEND_MS);
    const own = uniqueUsername('mine');
    assert.equal((await signUp(victim, own)).error, null);
    const mail = await latestMail(victim, 1);
    assert.equal((await client().auth.verifyOtp({ email: victim, token: mail.code, type: 'email' })).error, null);
    assert.equal(nameOf(victim), own);
  });

  test('a sign-up that is never confirmed expires with its code', async () => {
    const email = uniqueEmail('expiring');
    const name = uniqueUsername('expiring');
    assert.equal((await signUp(email, name)).error, null);
    assert.equal(sql(`select count(*) from auth.users where email = '${email}'`), '1');
    sql(`update localbase.one_time_codes set expires_at = now() - interval '1 second'
          where user_id = (select id from auth.users where email = '${email}')`);
    // The suite sweeps every second.
    let left = '1';
    for (let i = 0; i < 50 && left !== '0'; i += 1) {
      await sleep(100);
      left = sql(`select count(*) from auth.users where email = '${email}'`);
    }
    assert.equal(left, '0', 'the unconfirmed user is gone');
  });
});

describe('races answer their own 4xx, never 500, never a changed name', () => {
  test('parallel sign-ups of one address: one mail, the rest wait', async () => {
    const email = uniqueEmail('parallel');
    const results = await Promise.all(Array.from({ length: 10 }, () => signUp(email, uniqueUsername('par'))));
    const statuses = results.map((r) => r.error?.status ?? 200).sort();
    assert.equal(statuses.filter((s) => s === 200).length, 1, `statuses ${statuses}`);
    for (const r of results.filter((x) => x.error)) {
      assert.equal(r.error.status, 429);
      assert.match(r.error.message, /ERR_RATE_LIMITED/);
    }
  });

  test('parallel confirmations of one name: one gets it, the others ERR_USERNAME_TAKEN', async () => {
    const name = uniqueUsername('same');
    const emails = Array.from({ length: 6 }, () => uniqueEmail('samename'));
    for (const e of emails) assert.equal((await signUp(e, name)).error, null);
    const mails = await Promise.all(emails.map((e) => latestMail(e)));
    const results = await Promise.all(
      emails.map((email, i) => client().auth.verifyOtp({ email, token: mails[i].code, type: 'email' })),
    );
    assert.equal(results.filter((r) => !r.error).length, 1);
    for (const r of results.filter((x) => x.error)) {
      assert.equal(r.error.status, 409);
      assert.match(r.error.message, /ERR_USERNAME_TAKEN/);
    }
    const list = emails.map((e) => `'${e}'`).join(',');
    assert.equal(sql(`select string_agg(p.username, ',') from public.profiles p join auth.users u on u.id = p.user_id where u.email in (${list})`), name,
      'exactly one profile, under the asked name');
  });

  test('parallel refreshes of one token answer its one successor', async () => {
    const { session } = await newUser('tabs');
    const results = await Promise.all(
      Array.from({ length: 5 }, () => client().auth.refreshSession({ refresh_token: session.refresh_token })),
    );
    for (const r of results) assert.equal(r.error, null);
    const successors = new Set(results.map((r) => r.data.session.refresh_token));
    assert.equal(successors.size, 1, 'one successor, not several live tokens');
    const [next] = successors;
    const live = sql(`select count(*) from auth.refresh_tokens where session_id = (select session_id from auth.refresh_tokens where token = encode(sha256('${next}'), 'hex')) and not revoked`);
    assert.equal(live, '1');
    assert.equal((await client().auth.refreshSession({ refresh_token: next })).error, null);
  });
});

describe('code requests tell nothing and cannot be flooded', () => {
  test('a registered and an unknown address get the same answers', async () => {
    const known = (await newUser('known')).email;
    await sleep(RESEND_MS);
    const unknown = uniqueEmail('unknown');
    const ask = (email, shouldCreateUser, data) =>
      fetch(`${env.url}/auth/v1/otp`, {
        method: 'POST',
        headers: { apikey: env.anonKey, 'content-type': 'application/json', 'x-supabase-api-version': '2024-01-01' },
        body: JSON.stringify({ email, create_user: shouldCreateUser, data }),
      }).then(async (r) => `${r.status} ${await r.text()}`);
    const cases = [
      ['log-in', false, {}],
      ['sign-up with a wrong invite', true, { invite_code: 'NOPE-NOPE-1', username: uniqueUsername('x') }],
      ['sign-up with a taken name', true, { invite_code: env.inviteCode, username: nameOf(known) }],
    ];
    for (const [name, create, data] of cases) {
      const a = await ask(known, create, data);
      const b = await ask(unknown, create, data);
      assert.equal(a, b, name);
      await sleep(RESEND_MS);
    }
  });

  test('only a code that went out starts the wait: a refused sign-up can be corrected at once', async () => {
    const email = uniqueEmail('typo');
    const name = uniqueUsername('typo');
    const refused = await signUp(email, name, 'NOPE-NOPE-1');
    assert.equal(refused.error?.status, 400);
    assert.match(refused.error.message, /ERR_INVITE_NOT_FOUND/);
    assert.equal(mailCount(email), 0, 'nothing was sent');
    assert.equal((await signUp(email, name)).error, null, 'the corrected sign-up goes out at once');
    await latestMail(email);
    const again = await signUp(email, name);
    assert.equal(again.error?.status, 429, 'the sent code starts the wait');
    assert.match(again.error.message, /ERR_RATE_LIMITED/);
  });

  test('code requests and wrong codes are counted per client, across addresses', async () => {
    // Two other loopback addresses stand for two other clients; the suite's limits are small.
    const requests = Number(process.env.LOCALBASE_OTP_REQUESTS_PER_HOUR_PER_IP);
    const checks = Number(process.env.LOCALBASE_OTP_FAILED_CHECKS_PER_HOUR_PER_IP);
    assert.ok(requests > 0 && checks > 0, 'the suite sets both limits');
    let last;
    for (let i = 0; i <= requests; i += 1) {
      last = await postFrom('127.0.0.2', '/otp', { email: uniqueEmail('flood'), create_user: true, data: { invite_code: 'NOPE-NOPE-1', username: 'flood_x' } });
      if (i < requests) assert.equal(last.status, 400, `request ${i}`);
    }
    assert.equal(last.status, 429);
    assert.match(last.body, /ERR_RATE_LIMITED/);
    for (let i = 0; i <= checks; i += 1) {
      last = await postFrom('127.0.0.3', '/verify', { email: uniqueEmail('guess'), token: '123456', type: 'email' });
      if (i < checks) assert.equal(last.status, 403, `check ${i}`);
    }
    assert.equal(last.status, 429, 'guessing across many addresses ends');
    const mine = await client().auth.verifyOtp({ email: uniqueEmail('me'), token: '123456', type: 'email' });
    assert.equal(mine.error?.status, 403, 'other clients are not held up');
  });
});
