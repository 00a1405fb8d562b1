import assert from 'node:assert/strict';
import { test } from 'node:test';

import { client, newUser } from './helpers.js';

test('an edge function runs under deno with the caller token and its answer comes back', async () => {
  const { client: c } = await newUser('fn');
  const ok = await c.functions.invoke('echo', { body: { conversationId: 'c1' } });
  assert.equal(ok.error, null);
  assert.deepEqual(ok.data.body, { conversationId: 'c1' });
  assert.equal(ok.data.path, '/echo');
  assert.equal(ok.data.authorized, true);
  assert.equal(ok.data.hasUrl, true);

  const failed = await c.functions.invoke('echo', { body: { fail: true } });
  assert.equal(failed.error?.name, 'FunctionsHttpError');
  assert.equal(failed.error.message, 'Edge Function returned a non-2xx status code');
  assert.equal(failed.error.context.status, 400);
  assert.deepEqual(await failed.error.context.json(), { error: 'ERR_NOT_MEMBER' });

  const missing = await client().functions.invoke('no-such-function', { body: {} });
  assert.equal(missing.error?.context?.status, 404);
  const badName = await client().functions.invoke('../etc', { body: {} });
  assert.ok(badName.error);
});
