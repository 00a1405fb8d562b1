-- The conversation list's activity (newest message time, unread counts) and the administrators'
-- conversation overview.
begin;
\ir helpers.psql
set local search_path = public, extensions;
select no_plan();
select tests.world();
-- A group without messages, and a direct conversation that carol opened and bob has not accepted.
select tests.remember('quiet', gen_random_uuid());
insert into conversations (id, type, name, created_by) values (tests.id('quiet'), 'group', 'Quiet', tests.id('alice'));
insert into conversation_members (conversation_id, user_id, role, accepted) values
  (tests.id('quiet'), tests.id('alice'), 'admin', true), (tests.id('quiet'), tests.id('bob'), 'member', true);
select tests.remember('pending', gen_random_uuid());
insert into conversations (id, type, created_by, dm_user_lo, dm_user_hi)
values (tests.id('pending'), 'dm', tests.id('carol'), least(tests.id('carol'), tests.id('bob')), greatest(tests.id('carol'), tests.id('bob')));
insert into conversation_members (conversation_id, user_id, role, accepted) values
  (tests.id('pending'), tests.id('carol'), 'member', true), (tests.id('pending'), tests.id('bob'), 'member', false);
insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce, created_at)
values (tests.id('pending'), tests.id('carol'), tests.id('carol_dev'), tests.bytes(40), tests.bytes(24), now() - interval '2 minutes');

-- What bob's list gets, by the last-read map his installation sends. dm: alice 1 min and 25 h
-- ago, bob 30 s ago; grp: alice now; pending: carol 2 min ago; quiet: nothing.
select is(
  tests.value_as('bob', format($$select string_agg(format('%%s %%s %%s', c.name,
                                   coalesce(to_char(a.last_message_at, 'YYYY-MM-DD HH24:MI:SS.US'), '-'),
                                   coalesce(a.unread_count::text, '-')), ', ' order by c.name)
                                 from conversation_activity(%s) a
                                 join tests.fixture c on c.id = a.conversation_id$$, map)),
  format('dm %s %s, grp %s %s, pending %s %s, quiet - %s',
         to_char(now() - interval '30 seconds', 'YYYY-MM-DD HH24:MI:SS.US'), dm_unread,
         to_char(now(), 'YYYY-MM-DD HH24:MI:SS.US'), grp_unread,
         to_char(now() - interval '2 minutes', 'YYYY-MM-DD HH24:MI:SS.US'), pending_unread,
         quiet_unread),
  description)
from (values
  ('null', '-', '-', '-', '-', 'without a map only the times are read'),
  ($$'{}'::jsonb$$, '2', '1', '1', '0', 'a fresh installation counts everything from others'),
  (format('jsonb_build_object(%L, %L)', tests.id('dm'), to_char((now() - interval '1 minute') at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"')),
   '0', '1', '1', '0', 'read up to a message: it and older ones are read, own ones never count'),
  (format('jsonb_build_object(%L, %L)', tests.id('dm'), to_char((now() - interval '2 hours') at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')),
   '1', '1', '1', '0', 'a millisecond time from the page'),
  (format('jsonb_build_object(%L, %L, %L, %L)', tests.id('dm'), 'yesterday', tests.id('grp'), '2999-01-01T00:00:00.000Z'),
   '2', '0', '1', '0', 'a malformed entry counts from the epoch'),
  ($$'[]'::jsonb$$, '-', '-', '-', '-', 'a map that is not an object counts nothing')
) as t(map, dm_unread, grp_unread, pending_unread, quiet_unread, description);

select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  ('carol', $$select * from conversation_activity('{}')$$, 'rows:1', 'only one''s own conversations'),
  ('erin', $$select * from conversation_activity('{}')$$, 'rows:0', 'none without memberships'),
  ('anon', $$select * from conversation_activity('{}')$$, '42501', 'anon may not call it'),
  ('root', $$select * from admin_conversation_overview()$$, 'rows:4', 'an administrator sees every conversation'),
  ('alice', $$select * from admin_conversation_overview()$$, 'ERR_ADMIN_ONLY', 'a user sees no overview'),
  ('anon', $$select * from admin_conversation_overview()$$, '42501', 'anon may not call it')
) as t(actor, stmt, expected, description);

-- The overview knows a quiet conversation's last message however many newer ones exist elsewhere.
insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce, created_at)
select tests.id('grp'), tests.id('alice'), tests.id('alice_dev'), tests.bytes(16), tests.bytes(24), now() + n * interval '1 millisecond'
  from generate_series(1, 5001) n;
select tests.act_as('root');
select results_eq(
  $$select a.id, a.type, a.name, a.member_count, a.last_message_at from admin_conversation_overview() a
     where a.id in (tests.id('dm'), tests.id('quiet'))
     order by a.type$$,
  $$values (tests.id('dm'), 'dm'::text, null::text, 2, now() - interval '30 seconds'),
           (tests.id('quiet'), 'group', 'Quiet', 2, null::timestamptz)$$,
  'member counts and newest message times, also behind 5,001 newer messages');
select tests.act_as('postgres');
select is(tests.value_as('bob', $$select unread_count::text from conversation_activity('{}') where conversation_id = {grp}$$),
          '5002', 'counts are exact, not capped');

select * from finish();
rollback;
