import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { before, test } from 'node:test';

import { env, newUser, sql } from './helpers.js';

let alice, bob, aliceConv, bobConv;

function conversationOf(userId) {
  const id = sql(`insert into public.conversations (type, name, created_by) values ('group', 'c', '${userId}') returning id`).split('\n')[0];
  sql(`insert into public.conversation_members (conversation_id, user_id, role, accepted) values ('${id}', '${userId}', 'admin', true) on conflict do nothing`);
  return id;
}

before(async () => {
  alice = await newUser('salice');
  bob = await newUser('sbob');
  aliceConv = conversationOf(alice.user.id);
  bobConv = conversationOf(bob.user.id);
});

test('upload, download and signed URL of a chat attachment', async () => {
  const bytes = new Uint8Array([0, 1, 2, 250, 255, 10, 13]);
  const path = `${aliceConv}/${randomUUID()}.bin`;
  const bucket = alice.client.storage.from('chat-attachments');
  const up = await bucket.upload(path, bytes, { contentType: 'application/octet-stream', upsert: false });
  assert.equal(up.error, null);
  assert.equal(up.data.path, path);
  assert.equal(up.data.fullPath, `chat-attachments/${path}`);

  const down = await bucket.download(path);
  assert.equal(down.error, null);
  assert.deepEqual(new Uint8Array(await down.data.arrayBuffer()), bytes);

  const again = await bucket.upload(path, bytes, { contentType: 'application/octet-stream', upsert: false });
  assert.equal(again.error?.statusCode, '409', 'no overwrite without upsert');

  const signed = await bucket.createSignedUrl(path, 60);
  assert.equal(signed.error, null);
  const fetched = await fetch(signed.data.signedUrl);
  assert.equal(fetched.status, 200);
  assert.deepEqual(new Uint8Array(await fetched.arrayBuffer()), bytes);
  const tampered = await fetch(signed.data.signedUrl.replace(aliceConv, bobConv));
  assert.equal(tampered.status, 400);

  const listed = await bucket.list(aliceConv, { limit: 10 });
  assert.equal(listed.error, null);
  assert.ok(listed.data.some((o) => `${aliceConv}/${o.name}` === path && o.id));
  const root = await bucket.list('', { limit: 100 });
  assert.ok(root.data.some((o) => o.name === aliceConv && o.id === null), 'folders have no id');

  const stranger = await bob.client.storage.from('chat-attachments').download(path);
  assert.ok(stranger.error, 'a non-member cannot read it');
});

test("an upload into another conversation's folder is refused and stores nothing", async () => {
  const path = `${bobConv}/${randomUUID()}.bin`;
  const up = await alice.client.storage
    .from('chat-attachments')
    .upload(path, new Uint8Array([1, 2, 3]), { contentType: 'application/octet-stream' });
  assert.ok(up.error);
  assert.equal(up.error.statusCode, '403');
  assert.match(up.error.message, /row-level security/);
  const count = sql(`select count(*) from storage.objects where name = '${path}'`);
  assert.equal(count, '0');
});

test('a public avatar is uploaded as a Blob, served without a key, and removed', async () => {
  const path = `${alice.user.id}/${Date.now().toString(36)}-abcdef.webp`;
  const blob = new Blob([new Uint8Array([82, 73, 70, 70, 1, 2])], { type: 'image/webp' });
  const bucket = alice.client.storage.from('profile-avatars');
  const up = await bucket.upload(path, blob, { cacheControl: '604800', upsert: false });
  assert.equal(up.error, null);
  const { data } = bucket.getPublicUrl(path);
  const res = await fetch(data.publicUrl);
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'image/webp');
  assert.equal(res.headers.get('cache-control'), 'max-age=604800');
  const removed = await bucket.remove([path]);
  assert.equal(removed.error, null);
  assert.equal(removed.data.length, 1);
  assert.equal((await fetch(data.publicUrl)).status, 400);
});

test('bad object names and types get clear refusals', async () => {
  const bucket = alice.client.storage.from('chat-attachments');
  for (const name of ['../escape.bin', `${aliceConv}/../../x.bin`, `${aliceConv}/a\\b.bin`]) {
    const up = await bucket.upload(name, new Uint8Array([1]), { contentType: 'application/octet-stream' });
    assert.ok(up.error, `refused: ${name}`);
  }
  const wrongType = await bucket.upload(`${aliceConv}/${randomUUID()}.bin`, new Uint8Array([1]), {
    contentType: 'text/html',
  });
  assert.equal(wrongType.error?.statusCode, '415');
  const noBucket = await alice.client.storage.from('nope').upload('a/b.bin', new Uint8Array([1]));
  assert.equal(noBucket.error?.statusCode, '404');
  const res = await fetch(`${env.url}/storage/v1/object/chat-attachments/x.bin`, {
    headers: { apikey: env.anonKey, authorization: 'Bearer not.a.jwt' },
  });
  assert.equal(res.status, 400);
});
