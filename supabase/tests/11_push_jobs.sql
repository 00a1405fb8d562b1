-- Web-push jobs: made by new messages for members with a subscription, claimed only by the
-- server, and turned into the subscriptions that should hear of them.
begin;
\ir helpers.psql
set local search_path = public, extensions;
select no_plan();
select tests.world();
-- bob subscribes from his device; carol subscribes but shares no conversation with alice.
insert into push_tokens (device_id, user_id, platform, token) values
  (tests.id('bob_dev'), tests.id('bob'), 'web', '{"endpoint": "https://push.example/bob"}'),
  (tests.id('carol_dev'), tests.id('carol'), 'web', '{"endpoint": "https://push.example/carol"}');

create function pg_temp.send(p_actor text, p_conv text) returns text language sql as $$
  select tests.outcome(p_actor, format($q$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce)
                                          values ({%s}, {%s}, {%s_dev}, tests.sealed(32), tests.bytes(24))$q$, p_conv, p_actor, p_actor))
$$;
create function pg_temp.claimed() returns text language sql as $$
  select coalesce(tests.value_as('service', $q$select string_agg(c.name || ' ' || (t.token::jsonb ->> 'endpoint'), ', ' order by c.name)
                                               from jsonb_to_recordset(claim_push_jobs(100) -> 'targets') t(conversation_id uuid, token text)
                                               join tests.fixture c on c.id = t.conversation_id$q$), '')
$$;

select is(pg_temp.send('alice', 'dm'), 'rows:1', 'alice writes to bob');
select is((select count(*)::int from push_jobs), 1, 'a job for bob''s subscription');
select is(pg_temp.send('bob', 'dm'), 'rows:1', 'bob writes to alice');
select is((select count(*)::int from push_jobs), 1, 'no job: alice has no subscription');
select is(pg_temp.send('alice', 'dm'), 'rows:1', 'a second message');
select is(pg_temp.send('alice', 'grp'), 'rows:1', 'and one in the group');

select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  ('bob', $$select id from push_jobs$$, '42501', 'users see no jobs'),
  ('bob', $$delete from push_jobs$$, '42501', 'nor remove them'),
  ('bob', $$select * from claim_push_jobs(10)$$, '42501', 'only the server claims jobs'),
  ('anon', $$select * from claim_push_jobs(10)$$, '42501', 'anon claims nothing'),
  ('bob', $$select remove_push_token({bob_dev}, 'x')$$, '42501', 'only the server forgets subscriptions')
) as t(actor, stmt, expected, description);

select is(pg_temp.claimed(), 'dm https://push.example/bob, grp https://push.example/bob',
          'one push per conversation and device, never to the sender or to strangers');
select is(pg_temp.claimed(), '', 'a claimed job is gone');

-- Jobs are claimed in bounded batches, and "jobs" tells the sender whether more wait.
select pg_temp.send('alice', 'dm') from generate_series(1, 3);
select is(tests.value_as('service', $$select (claim_push_jobs(2) ->> 'jobs')$$), '2', 'a batch of the oldest jobs');
select is(tests.value_as('service', $$select (claim_push_jobs(2) ->> 'jobs')$$), '1', 'then the rest');

-- Muted, "dnd" and banned members are not woken; a mute that ran out wakes again.
update conversation_members set muted_until = now() + interval '1 hour'
 where conversation_id = tests.id('dm') and user_id = tests.id('bob');
select pg_temp.send('alice', 'dm');
select pg_temp.send('alice', 'grp');
select is(pg_temp.claimed(), 'grp https://push.example/bob', 'a muted conversation stays silent');
update conversation_members set muted_until = now() - interval '1 second'
 where conversation_id = tests.id('dm') and user_id = tests.id('bob');
update profiles set presence_state = 'dnd' where user_id = tests.id('bob');
select pg_temp.send('alice', 'dm');
select is(pg_temp.claimed(), '', '"dnd" stays silent');
update profiles set presence_state = 'online' where user_id = tests.id('bob');
select pg_temp.send('alice', 'dm');
select is(pg_temp.claimed(), 'dm https://push.example/bob', 'an expired mute wakes again');

-- A deleted message takes its job along.
select pg_temp.send('alice', 'dm');
delete from messages where conversation_id = tests.id('dm');
select is((select count(*)::int from push_jobs), 0, 'jobs go with their messages');

-- Forgetting a gone subscription spares one the device stored meanwhile.
select is(tests.outcome('service', $$select remove_push_token({bob_dev}, '{"endpoint": "https://push.example/old"}')$$), 'rows:1', 'a stale token');
select is((select count(*)::int from push_tokens where device_id = tests.id('bob_dev')), 1, 'a newer subscription stays');
select is(tests.outcome('service', $$select remove_push_token({bob_dev}, '{"endpoint": "https://push.example/bob"}')$$), 'rows:1', 'the gone one');
select is((select count(*)::int from push_tokens where device_id = tests.id('bob_dev')), 0, 'is forgotten');

select * from finish();
rollback;
