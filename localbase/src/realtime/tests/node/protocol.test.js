// The wire below the client: refused upgrades, bad frames, unknown topics, join floods and both
// serializers, with a bare WebSocket.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import WebSocket from 'ws';

import { env, isReply, rawSocket as open, wsUrl } from './helpers.js';

describe('realtime protocol', () => {
  test('an upgrade without a valid apikey is refused', async () => {
    for (const q of ['vsn=2.0.0', 'apikey=not-a-token&vsn=2.0.0', `apikey=${env.anonKey}&vsn=9.9.9`]) {
      const sock = new WebSocket(wsUrl(q));
      const status = await new Promise((resolve) => {
        sock.once('unexpected-response', (_req, res) => resolve(res.statusCode));
        sock.once('open', () => resolve(101));
        sock.once('error', () => resolve(0));
      });
      sock.terminate();
      assert.ok(status === 400 || status === 401, `${q} gave ${status}`);
    }
  });

  test('bad frames and unknown topics get errors; the connection keeps working', async () => {
    const { sock, next } = await open();
    sock.send('not json');
    assert.equal((await next((m) => m[3] === 'phx_error'))[4].reason, 'message is not JSON');
    sock.send(JSON.stringify({ topic: 'x' }));
    await next((m) => m[3] === 'phx_error');
    sock.send(Buffer.from([9, 1, 2]));
    await next((m) => m[3] === 'phx_error');
    sock.send(Buffer.from([3, 200, 0, 0, 0, 0, 1]));
    await next((m) => m[3] === 'phx_error');
    sock.send(JSON.stringify(['1', '2', 'realtime:nobody', 'broadcast', { event: 'e' }]));
    const r = await next(isReply('2'));
    assert.deepEqual(r[4], { status: 'error', response: { reason: 'unmatched topic' } });
    sock.send(JSON.stringify(['1', '3', 'elsewhere', 'phx_join', {}]));
    assert.equal((await next(isReply('3')))[4].status, 'error');
    sock.send(JSON.stringify([null, '4', 'phoenix', 'heartbeat', {}]));
    assert.deepEqual((await next(isReply('4')))[4], { status: 'ok', response: {} });
    sock.close();
  });

  test('a flood of joins is refused past the limit and the process stays up', async () => {
    const { sock, next, inbox } = await open();
    for (let i = 0; i < 200; i += 1) {
      sock.send(JSON.stringify([`${i}`, `${i}`, `realtime:flood:${i}`, 'phx_join', { config: {} }]));
    }
    await next(isReply('199'), 5000);
    const replies = inbox.filter((m) => m[3] === 'phx_reply');
    const refused = replies.filter((m) => m[4].status === 'error');
    assert.ok(refused.length > 0, 'no join was refused');
    assert.match(refused[0][4].response.reason, /Too many/);
    sock.send(JSON.stringify([null, 'hb', 'phoenix', 'heartbeat', {}]));
    await next(isReply('hb'));
    sock.close();
    const again = await open();
    again.sock.send(JSON.stringify([null, 'hb', 'phoenix', 'heartbeat', {}]));
    await again.next(isReply('hb'));
    again.sock.close();
  });

  test('the 1.0.0 serializer speaks JSON objects and gets broadcasts as text', async () => {
    const one = await open('1.0.0');
    const two = await open('2.0.0');
    const join = (s, ref) =>
      s.sock.send(
        JSON.stringify({
          topic: 'realtime:v1',
          event: 'phx_join',
          payload: { config: { broadcast: { ack: 'true' } } },
          ref,
          join_ref: ref,
        }),
      );
    join(one, '1');
    const reply = await one.next(isReply('1'));
    assert.deepEqual(reply.payload, { status: 'ok', response: { postgres_changes: [] } });
    two.sock.send(JSON.stringify(['1', '1', 'realtime:v1', 'phx_join', { config: {} }]));
    await two.next(isReply('1'));
    two.sock.send(
      JSON.stringify([
        '1',
        '2',
        'realtime:v1',
        'broadcast',
        { type: 'broadcast', event: 'hi', payload: { a: 1 } },
      ]),
    );
    const got = await one.next((m) => m.event === 'broadcast');
    assert.deepEqual(got.payload, { type: 'broadcast', event: 'hi', payload: { a: 1 } });
    // An ack given as the string "true" counts.
    one.sock.send(
      JSON.stringify({
        topic: 'realtime:v1',
        event: 'broadcast',
        payload: { type: 'broadcast', event: 'x', payload: {} },
        ref: '2',
        join_ref: '1',
      }),
    );
    assert.equal((await one.next(isReply('2'))).payload.status, 'ok');
    one.sock.close();
    two.sock.close();
  });
  test('a bad access_token closes the channel; private channels are refused to clients', async () => {
    const { sock, next } = await open();
    sock.send(
      JSON.stringify(['1', '1', 'realtime:tok', 'phx_join', { config: {}, access_token: env.anonKey }]),
    );
    assert.equal((await next(isReply('1')))[4].status, 'ok');
    sock.send(JSON.stringify(['1', '2', 'realtime:tok', 'access_token', { access_token: 'x.y.z' }]));
    const sys = await next((m) => m[3] === 'system');
    assert.deepEqual(
      [sys[0], sys[4].extension, sys[4].status, sys[4].channel],
      ['1', 'system', 'error', 'tok'],
    );
    assert.deepEqual((await next((m) => m[3] === 'phx_close')).slice(0, 3), ['1', null, 'realtime:tok']);
    // The channel is gone: a broadcast on it is now an unmatched topic.
    sock.send(JSON.stringify(['1', '3', 'realtime:tok', 'broadcast', { event: 'e' }]));
    assert.equal((await next(isReply('3')))[4].response.reason, 'unmatched topic');

    sock.send(
      JSON.stringify([
        '4',
        '4',
        'realtime:secret',
        'phx_join',
        { config: { private: true }, access_token: env.anonKey },
      ]),
    );
    const refused = await next(isReply('4'));
    assert.equal(refused[4].status, 'error');
    assert.match(refused[4].response.reason, /permissions to read from this Channel topic: secret/);
    sock.send(
      JSON.stringify(['5', '5', 'realtime:bad-token', 'phx_join', { config: {}, access_token: 'nope' }]),
    );
    assert.equal((await next(isReply('5')))[4].status, 'error');
    sock.close();
  });
  test('a frame above the size limit ends only that connection', async () => {
    const { sock } = await open();
    const closed = new Promise((resolve) => sock.once('close', (code) => resolve(code)));
    sock.send('x'.repeat(2 * 1024 * 1024));
    const code = await Promise.race([closed, new Promise((r) => setTimeout(() => r('open'), 5000))]);
    assert.notEqual(code, 'open');
    const again = await open();
    again.sock.send(JSON.stringify([null, 'hb', 'phoenix', 'heartbeat', {}]));
    await again.next(isReply('hb'));
    again.sock.close();
  });
});
