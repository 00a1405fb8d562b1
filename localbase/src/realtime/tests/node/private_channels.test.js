// Private channels between real clients over the project's own policies on realtime.messages:
// a conversation's typing and call presence and a user's call signals reach only those the
// policies admit, and nothing sent by anyone else, on the private channel or on a public one of
// the same name, reaches them. A join is judged against the memberships of the moment.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { client, closeClients, conversation, newUser, sleep, sql, subscribe, until } from './helpers.js';

const priv = { config: { private: true } };

// Joins `name` on `c` and resolves with the refusal's message (the channel then removed), or
// fails when the join succeeds.
async function refused(c, name, options = priv) {
  const channel = c.channel(name, options);
  const reason = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${channel.topic} neither joined nor failed`)), 8000);
    channel.subscribe((status, err) => {
      if (status === 'SUBSCRIBED') {
        clearTimeout(timer);
        reject(new Error(`${channel.topic} joined`));
      } else if (status === 'CHANNEL_ERROR') {
        clearTimeout(timer);
        resolve(err?.message ?? '');
      }
    });
  });
  await c.removeChannel(channel);
  return reason;
}

describe('private channels', () => {
  let alice, bob, carol, anon, conv;

  before(async () => {
    alice = await newUser('pca');
    bob = await newUser('pcb');
    carol = await newUser('pcc'); // signed in, in no conversation with them
    anon = client();
    conv = conversation(alice.user.id, bob.user.id);
  });

  after(closeClients);

  test('only members join a conversation typing channel, and only their typing arrives', async () => {
    const name = `typing:${conv}`;
    const got = [];
    const a = alice.client
      .channel(name, priv)
      .on('broadcast', { event: 'typing' }, (m) => got.push(m.payload));
    await subscribe(a);
    const b = bob.client.channel(name, priv);
    await subscribe(b);

    for (const [who, c] of [
      ['a signed-in stranger', carol.client],
      ['a client with only the public key', anon],
    ]) {
      const reason = await refused(c, name);
      assert.match(reason, /permissions to read from this Channel topic/, who);
    }
    // What strangers can still do: send on the private channel over REST, or join the public
    // channel of the same name and send there. Neither reaches the members.
    for (const c of [carol.client, anon]) {
      const before = c.channel(name, priv);
      assert.equal(
        await before.send({ type: 'broadcast', event: 'typing', payload: { userId: 'forged' } }),
        'ok',
      );
      await c.removeChannel(before);
      const open = c.channel(name);
      await subscribe(open);
      assert.equal(
        await open.send({ type: 'broadcast', event: 'typing', payload: { userId: 'forged' } }),
        'ok',
      );
      await c.removeChannel(open);
    }
    assert.equal(
      await b.send({ type: 'broadcast', event: 'typing', payload: { userId: bob.user.id } }),
      'ok',
    );
    await until(() => got.length === 1, 3000, 'bob typing');
    await sleep(300);
    assert.deepEqual(got, [{ userId: bob.user.id }]);
    await alice.client.removeChannel(a);
    await bob.client.removeChannel(b);
  });

  test('a call signal channel is heard by its owner alone and rung by those who share a conversation', async () => {
    const name = `call-signals:${alice.user.id}`;
    const got = [];
    const own = alice.client.channel(name, { config: { private: true, broadcast: { self: false } } });
    own.on('broadcast', { event: 'signal' }, (m) => got.push(m.payload));
    await subscribe(own);
    // A stranger listening on the public channel of that name hears nothing sent to the owner.
    const eavesdropped = [];
    const open = anon.channel(name).on('broadcast', { event: 'signal' }, (m) => eavesdropped.push(m.payload));
    await subscribe(open);
    assert.match(await refused(bob.client, name), /permissions to read/, 'even a peer cannot listen');

    // The call engine's way: open the recipient's channel, send at once (before it has joined,
    // so over REST), remove it.
    const ring = async (c, payload) => {
      const ch = c.channel(name, priv);
      ch.subscribe();
      const status = await ch.send({ type: 'broadcast', event: 'signal', payload });
      await c.removeChannel(ch);
      return status;
    };
    assert.equal(await ring(carol.client, { type: 'cancel', callId: 'c1', byUserId: bob.user.id }), 'ok');
    assert.equal(await ring(anon, { type: 'reject', callId: 'c1', byUserId: bob.user.id }), 'ok');
    const invite = {
      type: 'invite',
      callId: 'c1',
      conversationId: conv,
      fromUserId: bob.user.id,
      kind: 'audio',
    };
    assert.equal(await ring(bob.client, invite), 'ok');
    await until(() => got.length === 1, 3000, 'the invite');
    await sleep(300);
    assert.deepEqual(got, [invite]);
    assert.deepEqual(eavesdropped, [], 'the public channel of the same name heard nothing');
    await alice.client.removeChannel(own);
    await anon.removeChannel(open);
  });

  test('call presence is seen and tracked by members only', async () => {
    const name = `call-presence:${conv}`;
    const observer = alice.client.channel(name, {
      config: { private: true, presence: { key: 'observer-x' } },
    });
    observer.on('presence', { event: 'sync' }, () => {});
    await subscribe(observer);
    const engine = bob.client.channel(name, { config: { private: true, presence: { key: bob.user.id } } });
    engine.on('presence', { event: 'sync' }, () => {});
    await subscribe(engine);
    assert.equal(await engine.track({ userId: bob.user.id, joinedAt: new Date().toISOString() }), 'ok');
    await until(() => Object.keys(observer.presenceState()).includes(bob.user.id), 3000, 'bob in the call');

    assert.match(
      await refused(carol.client, name, { config: { private: true, presence: { key: 'o' } } }),
      /permissions/,
    );
    // The public channel of the same name shows nobody, and what is tracked there is not seen.
    const open = carol.client.channel(name, { config: { presence: { key: carol.user.id } } });
    open.on('presence', { event: 'sync' }, () => {});
    await subscribe(open);
    await open.track({ userId: carol.user.id });
    await sleep(300);
    assert.deepEqual(Object.keys(open.presenceState()), [carol.user.id]);
    assert.deepEqual(Object.keys(observer.presenceState()), [bob.user.id]);
    await carol.client.removeChannel(open);
    await bob.client.removeChannel(engine);
    await alice.client.removeChannel(observer);
  });

  test('a member who leaves the conversation is refused at its next join', async () => {
    const other = conversation(alice.user.id, carol.user.id);
    const name = `typing:${other}`;
    const first = carol.client.channel(name, priv);
    await subscribe(first);
    await carol.client.removeChannel(first);
    sql(
      `delete from public.conversation_members where conversation_id = '${other}' and user_id = '${carol.user.id}'`,
    );
    assert.match(await refused(carol.client, name), /permissions to read/);
  });
});
