// Many edge function calls at once with nothing but the public key: they are answered (by the
// function, or at once by a full relay), and throughout a signed-in client signs in, refreshes
// its token, writes, lists its storage and calls functions as if nothing happened. A function
// that never answers is cut off at the relay's time limit.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { env, newUser } from './helpers.js';

const bounded = (ms) => ({ signal: AbortSignal.timeout(ms) });

function callFunction(name, token, ms = 60000) {
  return fetch(`${env.url}/functions/v1/${name}`, {
    method: 'POST',
    headers: { apikey: env.anonKey, authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ conversationId: '00000000-0000-4000-8000-000000000000' }),
    ...bounded(ms),
  });
}

// What a signed-in user does in a moment of its session; each step must answer within `ms`.
async function ordinaryUse(tag, ms) {
  const steps = {};
  const user = await Promise.race([
    newUser(tag),
    new Promise((_, reject) => setTimeout(() => reject(new Error('sign-in did not answer')), ms)),
  ]);
  steps['sign-in'] = 'ok';
  const auth = { apikey: env.anonKey, 'content-type': 'application/json' };
  const refreshed = await fetch(`${env.url}/auth/v1/token?grant_type=refresh_token`, {
    method: 'POST',
    headers: auth,
    body: JSON.stringify({ refresh_token: user.session.refresh_token }),
    ...bounded(ms),
  });
  steps['token refresh'] = refreshed.status;
  const token = (await refreshed.json()).access_token;
  const bearer = { ...auth, authorization: `Bearer ${token}` };
  steps['REST write'] = (
    await fetch(`${env.url}/rest/v1/profiles?user_id=eq.${user.user.id}`, {
      method: 'PATCH',
      headers: bearer,
      body: JSON.stringify({ status_message: 'busy day' }),
      ...bounded(ms),
    })
  ).status;
  steps.storage = (
    await fetch(`${env.url}/storage/v1/object/list/profile-avatars`, {
      method: 'POST',
      headers: bearer,
      body: JSON.stringify({ prefix: user.user.id }),
      ...bounded(ms),
    })
  ).status;
  steps['function call'] = (await callFunction('echo', token, ms)).status;
  return steps;
}

const fine = { 'sign-in': 'ok', 'token refresh': 200, 'REST write': 204, storage: 200, 'function call': 200 };

describe('a flood of edge function calls', () => {
  test('140 calls with the public key all answer while a signed-in client goes on', async () => {
    // Each answer is the function's own (it asks the auth service about the caller, finds no
    // session and refuses), or the relay's "too many at once".
    const flood = Array.from({ length: 140 }, () =>
      callFunction('mint-livekit-token', env.anonKey).then(
        (r) => (r.headers.get('x-relay-error') ? `relay ${r.status}` : `function ${r.status}`),
        (e) => e.name,
      ),
    );
    const during = await ordinaryUse('flood', 20000);
    assert.deepEqual(during, fine, 'during the flood');
    const statuses = await Promise.all(flood);
    const counts = {};
    for (const s of statuses) counts[s] = (counts[s] ?? 0) + 1;
    assert.deepEqual(
      Object.keys(counts).filter((s) => s !== 'function 401' && s !== 'relay 503'),
      [],
      `answers: ${JSON.stringify(counts)}`,
    );
    assert.ok(counts['function 401'] > 0, `no call reached the function: ${JSON.stringify(counts)}`);
    assert.deepEqual(await ordinaryUse('afterflood', 20000), fine, 'after the flood');
  });

  test('a function that never answers is cut off at the time limit', async () => {
    const started = Date.now();
    const res = await callFunction('hang', env.anonKey, 30000);
    const took = Date.now() - started;
    assert.equal(res.status, 504);
    assert.equal(res.headers.get('x-relay-error'), 'true');
    assert.equal((await res.json()).code, 'WORKER_TIMEOUT');
    // The suite sets a limit of a few seconds (the hosted one is 150 s).
    assert.ok(took < 20000, `answered after ${took} ms`);
  });
});
