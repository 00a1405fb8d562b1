// Broadcast and presence between two clients of the real supabase-js.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { closeClients, newUser, sleep, subscribe, until } from './helpers.js';

describe('broadcast and presence', () => {
  let alice;
  let bob;

  before(async () => {
    alice = await newUser('rtba');
    bob = await newUser('rtbb');
  });

  after(closeClients);

  test('broadcast reaches the other client, and the sender only with self', async () => {
    const got = { alice: [], bob: [] };
    const a = alice.client
      .channel('typing:t1')
      .on('broadcast', { event: 'typing' }, (m) => got.alice.push(m));
    const b = bob.client.channel('typing:t1').on('broadcast', { event: 'typing' }, (m) => got.bob.push(m));
    await subscribe(a);
    await subscribe(b);
    assert.equal(await a.send({ type: 'broadcast', event: 'typing', payload: { userId: 'u1' } }), 'ok');
    await until(() => got.bob.length === 1, 3000, 'bob receives');
    assert.deepEqual(got.bob[0], { type: 'broadcast', event: 'typing', payload: { userId: 'u1' } });
    await sleep(200);
    assert.equal(got.alice.length, 0, 'self delivery is off by default');

    const selfGot = [];
    const s = alice.client
      .channel('typing:t2', { config: { broadcast: { self: true, ack: true } } })
      .on('broadcast', { event: 'ping' }, (m) => selfGot.push(m));
    await subscribe(s);
    // With ack the send resolves only on the server's reply.
    assert.equal(await s.send({ type: 'broadcast', event: 'ping', payload: { n: 1 } }), 'ok');
    await until(() => selfGot.length === 1, 3000, 'self delivery');
    assert.deepEqual(selfGot[0].payload, { n: 1 });
    await alice.client.removeChannel(a);
    await alice.client.removeChannel(s);
    await bob.client.removeChannel(b);
  });

  test('a send before joining goes through the REST endpoint and still arrives', async () => {
    const got = [];
    const b = bob.client
      .channel(`call-signals:${bob.user.id}`)
      .on('broadcast', { event: 'signal' }, (m) => got.push(m.payload));
    await subscribe(b);
    // What the call engine does: open the recipient's channel and send without waiting.
    const a = alice.client.channel(`call-signals:${bob.user.id}`);
    const status = await a.send({
      type: 'broadcast',
      event: 'signal',
      payload: { type: 'invite', callId: 'c1' },
    });
    assert.equal(status, 'ok');
    await until(() => got.length === 1, 3000, 'signal');
    assert.deepEqual(got[0], { type: 'invite', callId: 'c1' });
    await alice.client.removeChannel(a);
    await bob.client.removeChannel(b);
  });

  test('presence: state on join, joins and leaves on track, untrack and leaving', async () => {
    const topic = 'call-presence:p1';
    const events = [];
    const observer = bob.client
      .channel(topic, { config: { presence: { key: 'observer-abc' } } })
      .on('presence', { event: 'join' }, ({ key }) => events.push(`join:${key}`))
      .on('presence', { event: 'leave' }, ({ key }) => events.push(`leave:${key}`));
    await subscribe(observer);

    const engine = alice.client.channel(topic, { config: { presence: { key: alice.user.id } } });
    engine.on('presence', { event: 'sync' }, () => {});
    await subscribe(engine);
    const joinedAt = new Date().toISOString();
    assert.equal(await engine.track({ userId: alice.user.id, joinedAt }), 'ok');
    await until(() => events.includes(`join:${alice.user.id}`), 3000, 'join seen by observer');
    const state = observer.presenceState();
    assert.deepEqual(Object.keys(state), [alice.user.id]);
    assert.equal(state[alice.user.id][0].userId, alice.user.id);
    assert.equal(state[alice.user.id][0].joinedAt, joinedAt);

    assert.equal(await engine.untrack(), 'ok');
    await until(() => events.includes(`leave:${alice.user.id}`), 3000, 'leave after untrack');
    assert.deepEqual(observer.presenceState(), {});

    await engine.track({ userId: alice.user.id, joinedAt });
    await until(() => events.filter((e) => e === `join:${alice.user.id}`).length === 2, 3000, 'second join');
    await alice.client.removeChannel(engine);
    await until(
      () => events.filter((e) => e === `leave:${alice.user.id}`).length === 2,
      3000,
      'leave on removal',
    );
    await bob.client.removeChannel(observer);
  });

  test('a late joiner receives the current presence state', async () => {
    const topic = 'call-presence:p2';
    const engine = alice.client.channel(topic, { config: { presence: { key: alice.user.id } } });
    engine.on('presence', { event: 'sync' }, () => {});
    await subscribe(engine);
    await engine.track({ userId: alice.user.id });
    await sleep(100);
    let synced = false;
    const late = bob.client
      .channel(topic, { config: { presence: { key: 'observer-late' } } })
      .on('presence', { event: 'sync' }, () => {
        synced = true;
      });
    await subscribe(late);
    await until(() => synced && Object.keys(late.presenceState()).includes(alice.user.id), 3000, 'state');
    await alice.client.removeChannel(engine);
    await bob.client.removeChannel(late);
  });
});
