import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { env, newUser, sql } from './helpers.js';

// Realtime is its own service; these cases run once it is built into localbase.
const probe = await fetch(`${env.url}/realtime/v1/api/broadcast`, {
  method: 'POST',
  headers: { apikey: env.anonKey, 'content-type': 'application/json' },
  body: JSON.stringify({ messages: [] }),
});
const realtimeReady = probe.status !== 404;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function subscribed(channel) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${channel.topic} did not subscribe`)), 10000);
    channel.subscribe((status, err) => {
      if (status === 'SUBSCRIBED') {
        clearTimeout(timer);
        resolve();
      } else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') {
        clearTimeout(timer);
        reject(err ?? new Error(status));
      }
    });
  });
}

async function until(check, ms = 5000) {
  for (let waited = 0; waited < ms; waited += 50) {
    if (check()) return true;
    await sleep(50);
  }
  return check();
}

function insertMessage(conv, sender) {
  return sql(`insert into public.messages (conversation_id, sender_id, ciphertext, nonce) values ('${conv}', '${sender}', '\\x${'ab'.repeat(16)}', '\\x${'cd'.repeat(24)}') returning id`).split('\n')[0];
}

describe('realtime through supabase-js', { skip: realtimeReady ? false : 'realtime is not built into localbase' }, () => {
  let alice, bob, conv;
  const clients = [];

  before(async () => {
    alice = await newUser('talice');
    bob = await newUser('tbob');
    clients.push(alice.client, bob.client);
    conv = sql(`insert into public.conversations (type, name, created_by) values ('group', 't', '${alice.user.id}') returning id`).split('\n')[0];
    sql(`insert into public.conversation_members (conversation_id, user_id, role, accepted) values ('${conv}', '${alice.user.id}', 'admin', true)`);
  });

  after(async () => {
    for (const c of clients) await c.removeAllChannels();
  });

  test('an unfiltered subscription delivers only rows the policies allow, and none after sign-out', async () => {
    const seen = { alice: [], bob: [] };
    const a = alice.client
      .channel(`conv-ctx:${alice.user.id}`)
      .on('postgres_changes', { event: '*', schema: 'public', table: 'messages' }, (p) => seen.alice.push(p));
    const b = bob.client
      .channel(`conv-ctx:${bob.user.id}`)
      .on('postgres_changes', { event: '*', schema: 'public', table: 'messages' }, (p) => seen.bob.push(p));
    await Promise.all([subscribed(a), subscribed(b)]);

    const id = insertMessage(conv, alice.user.id);
    assert.ok(await until(() => seen.alice.some((p) => p.new?.id === id)), 'the member gets the insert');
    const got = seen.alice.find((p) => p.new?.id === id);
    assert.equal(got.eventType, 'INSERT');
    assert.equal(got.new.ciphertext, `\\x${'ab'.repeat(16)}`);
    await sleep(500);
    assert.equal(seen.bob.length, 0, 'a non-member gets nothing');

    await alice.client.auth.signOut({ scope: 'local' });
    await sleep(300);
    const later = insertMessage(conv, alice.user.id);
    await sleep(1000);
    assert.ok(!seen.alice.some((p) => p.new?.id === later), 'anon no longer sees private rows');
  });

  test('broadcast and presence between two clients', async () => {
    const carol = await newUser('tcarol');
    const dave = await newUser('tdave');
    clients.push(carol.client, dave.client);
    const got = [];
    const sender = carol.client.channel(`typing:${conv}`, { config: { broadcast: { self: false } } });
    const receiver = dave.client
      .channel(`typing:${conv}`, { config: { broadcast: { self: false } } })
      .on('broadcast', { event: 'typing' }, (m) => got.push(m));
    await Promise.all([subscribed(sender), subscribed(receiver)]);
    assert.equal(await sender.send({ type: 'broadcast', event: 'typing', payload: { userId: carol.user.id } }), 'ok');
    assert.ok(await until(() => got.length === 1));
    assert.deepEqual(got[0].payload, { userId: carol.user.id });

    const watcher = dave.client.channel(`call-presence:${conv}`, { config: { presence: { key: dave.user.id } } });
    watcher.on('presence', { event: 'sync' }, () => {});
    const tracker = carol.client.channel(`call-presence:${conv}`, { config: { presence: { key: carol.user.id } } });
    tracker.on('presence', { event: 'sync' }, () => {});
    await Promise.all([subscribed(watcher), subscribed(tracker)]);
    assert.equal(await tracker.track({ userId: carol.user.id, joinedAt: 1 }), 'ok');
    assert.ok(await until(() => Boolean(watcher.presenceState()[carol.user.id])), 'presence reaches the other client');
    assert.equal(watcher.presenceState()[carol.user.id][0].userId, carol.user.id);
    await tracker.untrack();
    assert.ok(await until(() => !watcher.presenceState()[carol.user.id]), 'untrack removes it');
  });
});
