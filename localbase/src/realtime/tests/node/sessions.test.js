// A session that ends takes its realtime channels with it, as it takes its REST requests: after
// a sign-out everywhere or a ban, the user's open channels close, row changes stop, a new join
// with the dead token is refused, and its broadcasts and presence no longer reach anyone. The
// clients here keep their tokens (the server, not the client, must end them), and the channels
// are public ones joined with the user's token: the session decides, not the channel's policies.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  closeClients,
  conversation,
  env,
  message,
  newUser,
  sleep,
  sql,
  subscribe,
  until,
} from './helpers.js';

// Subscribes and follows the channel's status after: resolves with {closed()} once joined.
function joined(channel) {
  return new Promise((resolve, reject) => {
    const statuses = [];
    const timer = setTimeout(() => reject(new Error(`${channel.topic} did not subscribe`)), 8000);
    channel.subscribe((status, err) => {
      statuses.push(status);
      if (status === 'SUBSCRIBED') {
        clearTimeout(timer);
        resolve({ closed: () => statuses.includes('CLOSED') });
      } else if (status === 'CHANNEL_ERROR' && !statuses.includes('SUBSCRIBED')) {
        clearTimeout(timer);
        reject(err ?? new Error(status));
      }
    });
  });
}

async function signOutEverywhere(token) {
  const res = await fetch(`${env.url}/auth/v1/logout?scope=global`, {
    method: 'POST',
    headers: { apikey: env.anonKey, authorization: `Bearer ${token}` },
  });
  assert.equal(res.status, 204);
}

describe('ended sessions in realtime', () => {
  let alice, bob, conv;

  before(async () => {
    alice = await newUser('rsa');
    bob = await newUser('rsb');
    conv = conversation(alice.user.id, bob.user.id);
  });

  after(closeClients);

  test('a sign-out everywhere closes the open channels and no new row reaches them', async () => {
    const victim = await newUser('rsv');
    sql(
      `insert into public.conversation_members (conversation_id, user_id, accepted) values ('${conv}', '${victim.user.id}', true)`,
    );
    const rows = [];
    const changes = victim.client
      .channel(`conv:${conv}`)
      .on(
        'postgres_changes',
        { event: 'INSERT', schema: 'public', table: 'messages', filter: `conversation_id=eq.${conv}` },
        (p) => rows.push(p.new.id),
      );
    const watched = [await joined(changes), await joined(victim.client.channel(`typing:${conv}`))];
    const first = message(conv, alice.user.id);
    await until(() => rows.includes(first), 5000, 'a row before the sign-out');

    await signOutEverywhere(victim.session.access_token);
    await until(() => watched.every((w) => w.closed()), 5000, 'both channels closed');
    const later = message(conv, alice.user.id);
    await sleep(1000);
    assert.ok(!rows.includes(later), 'a row after the sign-out reached the ended session');

    const again = victim.client.channel(`conv2:${conv}`);
    const reason = await new Promise((resolve) => {
      again.subscribe((status, err) => {
        if (status === 'CHANNEL_ERROR') resolve(err?.message ?? '');
        if (status === 'SUBSCRIBED') resolve('joined');
      });
    });
    assert.match(reason, /session of this token has ended/);
    await victim.client.removeChannel(again);
  });

  test("a ban ends the user's broadcasts and presence for everyone else, after telling the user", async () => {
    const banned = await newUser('rsx');
    sql(
      `insert into public.conversation_members (conversation_id, user_id, accepted) values ('${conv}', '${banned.user.id}', true)`,
    );
    const heard = [];
    const listen = alice.client
      .channel(`typing:${conv}`)
      .on('broadcast', { event: 'typing' }, (m) => heard.push(m.payload.userId));
    await subscribe(listen);
    const observer = alice.client.channel(`call-presence:${conv}`, {
      config: { presence: { key: 'observer-b' } },
    });
    observer.on('presence', { event: 'sync' }, () => {});
    await subscribe(observer);

    const typing = banned.client.channel(`typing:${conv}`);
    const presence = banned.client.channel(`call-presence:${conv}`, {
      config: { presence: { key: banned.user.id } },
    });
    presence.on('presence', { event: 'sync' }, () => {});
    // The page learns of its ban from its own profile's change, committed with the ban.
    const ownProfile = [];
    const profile = banned.client
      .channel(`own-profile:${banned.user.id}`)
      .on(
        'postgres_changes',
        { event: 'UPDATE', schema: 'public', table: 'profiles', filter: `user_id=eq.${banned.user.id}` },
        (p) => ownProfile.push(p.new.banned),
      );
    const watched = [await joined(typing), await joined(presence), await joined(profile)];
    await presence.track({ userId: banned.user.id });
    await typing.send({ type: 'broadcast', event: 'typing', payload: { userId: banned.user.id } });
    await until(
      () => heard.length === 1 && Object.keys(observer.presenceState()).includes(banned.user.id),
      5000,
      'before the ban',
    );

    // A busy feed: the ban's notice is heard while the rows written just before it are still
    // on their way through the change feed.
    sql('create table if not exists public.rt_busy_feed (n int)');
    sql(
      `begin; insert into public.rt_busy_feed select generate_series(1, 8000); commit;
       update public.profiles set banned = true where user_id = '${banned.user.id}'`,
    );
    await until(() => watched.every((w) => w.closed()), 5000, "the banned user's channels closed");
    assert.deepEqual(
      ownProfile,
      [true],
      'the change that bans the user reached it before its channels closed',
    );
    await until(
      () => !Object.keys(observer.presenceState()).includes(banned.user.id),
      3000,
      'its presence gone',
    );
    // Its own client still holds the token and tries again: over REST, since the channel is gone.
    await typing.send({ type: 'broadcast', event: 'typing', payload: { userId: banned.user.id } });
    await sleep(500);
    assert.equal(heard.length, 1, 'a broadcast of the banned user arrived');
    await alice.client.removeChannel(listen);
    await alice.client.removeChannel(observer);
  });
});
