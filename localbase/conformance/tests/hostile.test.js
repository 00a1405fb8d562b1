// What a hostile or broken client meets: requests refused before their bodies are read, slow
// heads that cannot take the server's capacity, stored objects that can never act as pages of
// the backend's origin, and tokens that stop working the moment their session ends.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import net from 'node:net';
import { before, describe, test } from 'node:test';

import { env, newUser, sql } from './helpers.js';

const { hostname, port } = new URL(env.url);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Sends `head` (and nothing more) on a fresh connection; resolves with what the server answers
// before it closes the connection or `ms` pass.
function rawExchange(head, ms = 5000) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), hostname);
    let answer = '';
    const timer = setTimeout(() => {
      socket.destroy();
      resolve(answer);
    }, ms);
    socket.on('data', (d) => {
      answer += d.toString('latin1');
      // The status line and headers are all these cases look at.
      if (answer.includes('\r\n\r\n')) {
        clearTimeout(timer);
        socket.destroy();
        resolve(answer);
      }
    });
    socket.on('error', (e) => {
      clearTimeout(timer);
      if (answer) resolve(answer);
      else reject(e);
    });
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(answer);
    });
    socket.write(head);
  });
}

const statusOf = (answer) => Number(/^HTTP\/1\.1 (\d{3})/.exec(answer)?.[1] ?? 0);
const headerOf = (answer, name) =>
  new RegExp(`^${name}: *(.*)$`, 'im').exec(answer.split('\r\n\r\n')[0])?.[1]?.trim();

describe('requests are judged by their heads', () => {
  test('key, token and declared size are checked before a body is read', async () => {
    const cases = [
      {
        name: 'an upload without a key',
        head: 'POST /storage/v1/object/chat-attachments/x.bin HTTP/1.1\r\nHost: h\r\n' +
          `Content-Type: application/octet-stream\r\nContent-Length: ${49 * 1024 * 1024}\r\n\r\n`,
        status: 401,
      },
      {
        name: 'an upload with a forged token',
        head: 'POST /storage/v1/object/chat-attachments/x.bin HTTP/1.1\r\nHost: h\r\n' +
          `apikey: ${env.anonKey}\r\nAuthorization: Bearer ${env.anonKey.slice(0, -4)}AAAA\r\n` +
          `Content-Length: ${49 * 1024 * 1024}\r\n\r\n`,
        status: 400,
      },
      {
        name: 'an upload larger than any bucket takes',
        head: 'PUT /storage/v1/object/chat-attachments/x.bin HTTP/1.1\r\nHost: h\r\n' +
          `apikey: ${env.serviceKey}\r\nAuthorization: Bearer ${env.serviceKey}\r\n` +
          `Content-Length: ${60 * 1024 * 1024}\r\n\r\n`,
        status: 413,
      },
      {
        name: 'a REST body over the limit',
        head: 'POST /rest/v1/profiles HTTP/1.1\r\nHost: h\r\n' +
          `apikey: ${env.anonKey}\r\nContent-Type: application/json\r\n` +
          `Content-Length: ${9 * 1024 * 1024}\r\n\r\n`,
        status: 413,
      },
      {
        name: 'an upload into a bucket that does not exist',
        head: 'POST /storage/v1/object/no-such-bucket/x.bin HTTP/1.1\r\nHost: h\r\n' +
          `apikey: ${env.serviceKey}\r\nAuthorization: Bearer ${env.serviceKey}\r\n` +
          `Content-Length: ${1024 * 1024}\r\n\r\n`,
        status: 400,
      },
    ];
    for (const c of cases) {
      // No byte of the body is ever sent: an answer proves the body was not waited for.
      const answer = await rawExchange(c.head);
      assert.equal(statusOf(answer), c.status, `${c.name}: ${answer.split('\r\n')[0]}`);
    }
  });

  test('malformed heads get 400 and the server keeps serving', async () => {
    for (const head of [
      'GET /health HTTP/1.1\r\nHost: h\r\nBad Header: x\r\n\r\n',
      `GET /health HTTP/1.1\r\nHost: h\r\nX-Long: ${'a'.repeat(70 * 1024)}\r\n\r\n`,
      'GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n',
    ]) {
      assert.equal(statusOf(await rawExchange(head)), 400, JSON.stringify(head.slice(0, 40)));
    }
    assert.equal((await fetch(`${env.url}/health`)).status, 200);
  });

  test('half-sent heads neither block other clients nor stay open', async () => {
    const count = 1100;
    const sockets = [];
    let closed = 0;
    for (let i = 0; i < count; i += 1) {
      const s = net.connect(Number(port), hostname);
      s.on('error', () => {});
      s.on('close', () => {
        closed += 1;
      });
      s.write('GET /health HTTP/1.1\r\nHost: h\r\nX-Slow: ');
      sockets.push(s);
    }
    await sleep(200);
    const res = await fetch(`${env.url}/health`);
    assert.equal(res.status, 200, 'a new client is served while the slow ones wait');
    // The suite bounds a head to a few seconds; every slow connection is then closed.
    for (let i = 0; i < 150 && closed < count; i += 1) await sleep(100);
    for (const s of sockets) s.destroy();
    assert.equal(closed, count, 'the server closed every connection whose head never ended');
  });
});

// Writes each piece of `pieces` on one connection, `gapMs` apart, and reads from it, `readDelayMs`
// after the last write, until `count` answers are in (or `waitMs` pass, 10 s unless told).
// Resolves with the answers, each {status, head, body}; `closed` on the list says the server ended
// the connection first.
function keptAlive(pieces, count, { gapMs = 0, readDelayMs = 0, waitMs = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), hostname);
    let buffer = Buffer.alloc(0);
    const answers = [];
    const timer = setTimeout(() => {
      socket.destroy();
      resolve(answers);
    }, waitMs);
    const take = () => {
      for (;;) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = buffer.subarray(0, end).toString('latin1');
        const length = Number(/^content-length: *(\d+)/im.exec(head)?.[1] ?? 0);
        if (buffer.length < end + 4 + length) return;
        answers.push({
          status: statusOf(head),
          head,
          body: buffer.subarray(end + 4, end + 4 + length).toString('utf8'),
        });
        buffer = buffer.subarray(end + 4 + length);
        if (answers.length === count) {
          clearTimeout(timer);
          socket.destroy();
          resolve(answers);
          return;
        }
      }
    };
    socket.on('data', (d) => {
      buffer = Buffer.concat([buffer, d]);
      take();
    });
    socket.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    socket.on('close', () => {
      clearTimeout(timer);
      answers.closed = answers.length < count;
      resolve(answers);
    });
    (async () => {
      for (const piece of pieces) {
        socket.write(piece);
        if (gapMs) await sleep(gapMs);
      }
      if (readDelayMs) {
        socket.pause();
        await sleep(readDelayMs);
        socket.resume();
      }
    })();
  });
}

describe('a kept-alive connection carries every request and answer whole', () => {
  const get = (path) =>
    `GET ${path} HTTP/1.1\r\nHost: h\r\napikey: ${env.serviceKey}\r\n` +
    `Authorization: Bearer ${env.serviceKey}\r\n\r\n`;

  test('requests sent together are answered in order, failures among them', async () => {
    const users = [await newUser('kpa'), await newUser('kpb')];
    const requests = [];
    const expected = [];
    for (let i = 0; i < 40; i += 1) {
      const id = users[i % 2].user.id;
      if (i % 5 === 3) {
        requests.push(get('/rest/v1/no_such_table?select=id'));
        expected.push({ status: 404, body: /no_such_table/ });
      } else if (i % 5 === 4) {
        requests.push(get('/health'));
        expected.push({ status: 200, body: /"status":"ok"/ });
      } else {
        requests.push(get(`/rest/v1/profiles?select=user_id&user_id=eq.${id}`));
        expected.push({ status: 200, body: new RegExp(`^\\[\\{"user_id":"${id}"\\}\\]$`) });
      }
    }
    // All in one write, and again cut at odd places (inside heads too) and sent piece by piece.
    const whole = requests.join('');
    const cut = [];
    for (let at = 0; at < whole.length; at += 97) cut.push(whole.slice(at, at + 97));
    for (const [name, pieces, options] of [
      ['in one write', [whole], {}],
      ['in pieces', cut, { gapMs: 1 }],
    ]) {
      const answers = await keptAlive(pieces, requests.length, options);
      assert.equal(answers.length, requests.length, `${name}: every request is answered`);
      answers.forEach((a, i) => {
        assert.equal(a.status, expected[i].status, `${name}: answer ${i}`);
        assert.match(a.body, expected[i].body, `${name}: answer ${i}`);
      });
    }
  });

  test('a client that asks to close gets its whole answer, then the end of the connection', async () => {
    const alice = await newUser('kclose');
    const path = `/rest/v1/profiles?select=user_id&user_id=eq.${alice.user.id}`;
    const auth = `apikey: ${env.serviceKey}\r\nAuthorization: Bearer ${env.serviceKey}\r\n`;
    const close = 'Host: h\r\nConnection: close\r\n';
    for (const [name, request, body] of [
      ['HTTP/1.1 with Connection: close', `GET ${path} HTTP/1.1\r\n${close}${auth}\r\n`, /user_id/],
      ['HTTP/1.0', `GET ${path} HTTP/1.0\r\n${auth}\r\n`, /user_id/],
      ['a refusal', `GET /rest/v1/no_such_table HTTP/1.1\r\n${close}${auth}\r\n`, /no_such/],
    ]) {
      // Two answers asked for: only the server's close ends the wait early.
      const answers = await keptAlive([request], 2);
      assert.equal(answers.length, 1, name);
      assert.ok(answers.closed, `${name}: the server closes the connection`);
      assert.match(answers[0].head, /^HTTP\/1\.1 \d{3} /, name);
      assert.match(answers[0].head, /\r\nconnection: close(\r\n|$)/i, name);
      assert.equal(
        Number(/\r\ncontent-length: *(\d+)/i.exec(answers[0].head)?.[1]),
        Buffer.byteLength(answers[0].body),
        name,
      );
      assert.match(answers[0].body, body, name);
    }
  });

  test('an answer larger than the socket takes at once reaches a slow reader whole', async () => {
    const alice = await newUser('kbig');
    const conv = sql(`insert into public.conversations (type, name, created_by) values ('group', 'kept', '${alice.user.id}') returning id`).split('\n')[0];
    sql(`insert into public.conversation_members (conversation_id, user_id, role, accepted) values ('${conv}', '${alice.user.id}', 'admin', true)`);
    // Four rows of 1 MiB: about 8 MB of JSON, far past what the socket buffers.
    sql(`insert into public.messages (conversation_id, sender_id, ciphertext, nonce) select '${conv}', '${alice.user.id}', decode(repeat(lpad(to_hex(i), 2, '0'), 1048576), 'hex'), '\\x${'11'.repeat(24)}' from generate_series(1, 4) as i`);
    const answers = await keptAlive(
      [get(`/rest/v1/messages?select=ciphertext&conversation_id=eq.${conv}`), get('/health')],
      2,
      // PostgreSQL builds 8 MB of JSON first, which takes seconds on a busy machine.
      { readDelayMs: 300, waitMs: 60000 },
    );
    assert.equal(answers.length, 2);
    assert.equal(answers[0].status, 200);
    const rows = JSON.parse(answers[0].body);
    assert.equal(rows.length, 4);
    for (const r of rows) assert.equal(r.ciphertext.length, 2 + 2 * 1048576);
    assert.equal(answers[1].status, 200, 'the connection goes on after the long answer');
  });
});

describe('stored objects never act as pages of the backend', () => {
  let alice, avatarPath;

  before(async () => {
    alice = await newUser('hostile');
    avatarPath = `${alice.user.id}/${randomUUID()}.jpg`;
  });

  // A multipart upload of one file part with the given part head.
  async function multipartUpload(bucket, path, partHead, token = alice.session.access_token) {
    const boundary = 'b0undary';
    const body = Buffer.concat([
      Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="cacheControl"\r\n\r\n3600\r\n`),
      Buffer.from(`--${boundary}\r\n`),
      Buffer.from(partHead, 'latin1'),
      Buffer.from('\r\n\r\n<html><script>alert(1)</script></html>\r\n'),
      Buffer.from(`--${boundary}--\r\n`),
    ]);
    return fetch(`${env.url}/storage/v1/object/${bucket}/${path}`, {
      method: 'POST',
      headers: {
        apikey: env.anonKey,
        authorization: `Bearer ${token}`,
        'content-type': `multipart/form-data; boundary=${boundary}`,
      },
      body,
    });
  }

  test('a content type is valid as a whole or the upload is refused', async () => {
    const disposition = 'Content-Disposition: form-data; name=""; filename="a.jpg"';
    const cases = [
      { name: 'a bare line feed', type: 'image/jpeg\nX-Injected: 1' },
      { name: 'a second type after a parameter', type: 'image/jpeg;x=,text/html' },
      { name: 'a byte outside ASCII', type: 'image/jpeg; name=\u00e9' },
      { name: 'no subtype', type: 'image' },
      { name: 'an unterminated quoted parameter', type: 'image/jpeg; a="b' },
    ];
    for (const c of cases) {
      const res = await multipartUpload('profile-avatars', avatarPath, `${disposition}\r\nContent-Type: ${c.type}`);
      assert.ok(res.status >= 400 && res.status < 500, `${c.name}: status ${res.status}`);
      assert.equal(res.headers.get('x-injected'), null, `${c.name}: nothing reaches the answer's headers`);
    }
    const latin1 = await multipartUpload('profile-avatars', avatarPath, `${disposition}\r\nContent-Type: image/jpeg\xff`);
    assert.equal(latin1.status, 400, 'a non-ASCII byte in a part header is a bad request');
    const stored = sql(`select count(*) from storage.objects where name = '${avatarPath}'`);
    assert.equal(stored, '0', 'nothing was stored');

    const ok = await multipartUpload('profile-avatars', avatarPath, `${disposition}\r\nContent-Type: image/jpeg; q="x y"`);
    assert.equal(ok.status, 200, 'a well-formed type with parameters passes');
  });

  test('object answers cannot be sniffed, scripted or framed', async () => {
    const publicUrl = `${env.url}/storage/v1/object/public/profile-avatars/${avatarPath}`;
    const inert = await fetch(publicUrl);
    assert.equal(inert.status, 200);
    assert.equal(inert.headers.get('x-content-type-options'), 'nosniff');
    assert.match(inert.headers.get('content-security-policy'), /default-src 'none'.*sandbox/);
    assert.equal(inert.headers.get('content-disposition'), null, 'an image shows inline');

    // A bucket that takes any type, and a row written before types were checked.
    sql(`insert into storage.buckets (id, name, public) values ('conformance-any', 'conformance-any', true) on conflict do nothing`);
    const page = await fetch(`${env.url}/storage/v1/object/conformance-any/page.html`, {
      method: 'POST',
      headers: { apikey: env.serviceKey, authorization: `Bearer ${env.serviceKey}`, 'content-type': 'text/html', 'x-upsert': 'true' },
      body: '<script>alert(1)</script>',
    });
    assert.equal(page.status, 200);
    const served = await fetch(`${env.url}/storage/v1/object/public/conformance-any/page.html`);
    assert.equal(served.headers.get('content-type'), 'text/html');
    assert.match(served.headers.get('content-disposition'), /^attachment/, 'active content is a download');
    assert.equal(served.headers.get('x-content-type-options'), 'nosniff');

    sql(`update storage.objects set metadata = jsonb_set(metadata, '{mimetype}', to_jsonb(E'text/html\\nX-Injected: 1'::text)) where bucket_id = 'conformance-any' and name = 'page.html'`);
    const legacy = await rawExchange(`GET /storage/v1/object/public/conformance-any/page.html HTTP/1.1\r\nHost: h\r\n\r\n`);
    assert.equal(statusOf(legacy), 200);
    assert.equal(headerOf(legacy, 'X-Injected'), undefined, 'a stored type cannot add a header');
    assert.equal(headerOf(legacy, 'content-type'), 'application/octet-stream');
  });

  test('an upload larger than memory would like arrives whole', async () => {
    const bytes = Buffer.alloc(10 * 1024 * 1024, 7);
    bytes[12345] = 1;
    const path = `${randomUUID()}.bin`;
    const up = await fetch(`${env.url}/storage/v1/object/conformance-any/${path}`, {
      method: 'POST',
      headers: { apikey: env.serviceKey, authorization: `Bearer ${env.serviceKey}`, 'content-type': 'application/octet-stream' },
      body: bytes,
    });
    assert.equal(up.status, 200);
    const down = Buffer.from(await (await fetch(`${env.url}/storage/v1/object/public/conformance-any/${path}`)).arrayBuffer());
    assert.equal(down.length, bytes.length);
    assert.ok(down.equals(bytes), 'the stored bytes are the sent ones');
  });
});

describe('a token is honoured only while its session lives', () => {
  const restRead = (token) =>
    fetch(`${env.url}/rest/v1/profiles?select=user_id&limit=1`, {
      headers: { apikey: env.anonKey, authorization: `Bearer ${token}` },
    });
  const calls = {
    'REST read': (t) => restRead(t),
    'REST write': (t) =>
      fetch(`${env.url}/rest/v1/profiles?user_id=eq.${randomUUID()}`, {
        method: 'PATCH',
        headers: { apikey: env.anonKey, authorization: `Bearer ${t}`, 'content-type': 'application/json' },
        body: JSON.stringify({ status_message: 'x' }),
      }),
    'procedure': (t) =>
      fetch(`${env.url}/rest/v1/rpc/create_dm`, {
        method: 'POST',
        headers: { apikey: env.anonKey, authorization: `Bearer ${t}`, 'content-type': 'application/json' },
        body: JSON.stringify({ target_user_id: randomUUID() }),
      }),
    'storage': (t) =>
      fetch(`${env.url}/storage/v1/object/list/chat-attachments`, {
        method: 'POST',
        headers: { apikey: env.anonKey, authorization: `Bearer ${t}`, 'content-type': 'application/json' },
        body: JSON.stringify({ prefix: '' }),
      }),
    'edge function': (t) =>
      fetch(`${env.url}/functions/v1/echo`, {
        method: 'POST',
        headers: { apikey: env.anonKey, authorization: `Bearer ${t}`, 'content-type': 'application/json' },
        body: '{}',
      }),
  };

  async function expectRefused(token, why) {
    for (const [name, call] of Object.entries(calls)) {
      const res = await call(token);
      assert.ok(res.status === 401 || res.status === 403 || (res.status === 400 && name === 'storage'),
        `${why}: ${name} answered ${res.status}`);
    }
  }

  test('signing out ends the token at once; the other session goes on', async () => {
    const a = await newUser('signout');
    const second = await a.client.auth.refreshSession();
    assert.equal(second.error, null);
    const other = await newUser('signout2');
    assert.equal((await restRead(other.session.access_token)).status, 200);

    const token = second.data.session.access_token;
    assert.equal((await restRead(token)).status, 200);
    const out = await fetch(`${env.url}/auth/v1/logout?scope=local`, {
      method: 'POST',
      headers: { apikey: env.anonKey, authorization: `Bearer ${token}` },
    });
    assert.equal(out.status, 204);
    await expectRefused(token, 'after sign-out');
    assert.equal((await restRead(other.session.access_token)).status, 200, 'other users are not touched');
  });

  test('a ban ends every token of the user at once', async () => {
    const u = await newUser('banned');
    assert.equal((await restRead(u.session.access_token)).status, 200);
    sql(`update public.profiles set banned = true where user_id = '${u.user.id}'`);
    await expectRefused(u.session.access_token, 'after a ban');
    const refresh = await fetch(`${env.url}/auth/v1/token?grant_type=refresh_token`, {
      method: 'POST',
      headers: { apikey: env.anonKey, 'content-type': 'application/json' },
      body: JSON.stringify({ refresh_token: u.session.refresh_token }),
    });
    assert.ok(refresh.status >= 400 && refresh.status < 500, 'nor can it be refreshed');
  });
});

describe('one read cannot take the server', () => {
  test('an embed of more rows than a read answers is refused with a clear error', async () => {
    const alice = await newUser('hembed');
    const conv = sql(`insert into public.conversations (type, name, created_by) values ('group', 'big', '${alice.user.id}') returning id`).split('\n')[0];
    sql(`insert into public.conversation_members (conversation_id, user_id, role, accepted) values ('${conv}', '${alice.user.id}', 'admin', true)`);
    // One past the rows a read answers.
    sql(`insert into public.messages (conversation_id, sender_id, ciphertext, nonce) select '${conv}', '${alice.user.id}', '\\x${'00'.repeat(16)}', '\\x${'11'.repeat(24)}' from generate_series(1, 1001)`);

    const whole = await alice.client.from('conversations').select('id, messages(id)').eq('id', conv);
    assert.equal(whole.status, 400);
    assert.equal(whole.data, null);
    assert.equal(whole.error.code, 'LB400');
    assert.match(whole.error.message, /"messages" has more than 1000 rows/);

    const page = await alice.client
      .from('conversations')
      .select('id, messages(id)')
      .eq('id', conv)
      .limit(50, { referencedTable: 'messages' });
    assert.equal(page.error, null);
    assert.equal(page.data[0].messages.length, 50);
  });

  test('an answer too large stops where it passes the limit, and many embeds never start', async () => {
    const alice = await newUser('hbig');
    const bystander = await newUser('hbys');
    const conv = sql(`insert into public.conversations (type, name, created_by) values ('group', 'wide', '${alice.user.id}') returning id`).split('\n')[0];
    sql(`insert into public.conversation_members (conversation_id, user_id, role, accepted) values ('${conv}', '${alice.user.id}', 'admin', true)`);
    // 20 rows of 1 MiB each: every read of their bytes is 40 MiB of JSON, past the 32 MiB limit.
    sql(`insert into public.messages (conversation_id, sender_id, ciphertext, nonce) select '${conv}', '${alice.user.id}', extensions.gen_random_bytes(1024) || decode(repeat('00', 1047552), 'hex'), '\\x${'11'.repeat(24)}' from generate_series(1, 20)`);
    const aliases = (n) => Array.from({ length: n }, (_, i) => `m${i}:messages(ciphertext)`).join(', ');
    const cases = [
      { what: 'ten aliases of one embed', table: 'conversations', select: `id, ${aliases(10)}`, error: /'messages' is embedded more than 2 times/ },
      { what: 'two aliases, each past its share', table: 'conversations', select: `id, ${aliases(2)}`, error: /"m[01]" passes its share of \d+ bytes/ },
      { what: 'rows past the limit', table: 'messages', select: 'ciphertext', error: /The answer passes the limit of 33554432 bytes/ },
    ];
    // Side by side with the big reads, another user's small read is answered.
    const reads = cases.map((c) => alice.client.from(c.table).select(c.select).eq(c.table === 'messages' ? 'conversation_id' : 'id', conv));
    const small = await bystander.client.from('profiles').select('user_id').eq('user_id', bystander.user.id);
    assert.equal(small.error, null);
    assert.equal(small.data.length, 1);
    const answers = await Promise.all(reads);
    cases.forEach((c, i) => {
      assert.equal(answers[i].status, 400, `${c.what}: ${answers[i].status}`);
      assert.equal(answers[i].error.code, 'LB400', c.what);
      assert.match(answers[i].error.message, c.error, c.what);
    });
    const ids = await alice.client.from('messages').select('id').eq('conversation_id', conv);
    assert.equal(ids.error, null);
    assert.equal(ids.data.length, 20, 'a read of the same rows without their bytes answers');
  });
});
