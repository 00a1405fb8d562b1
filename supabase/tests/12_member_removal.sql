-- Removing other members of a group: who may remove whom, and what the removed member sees after.
begin;
\ir helpers.psql
set local search_path = public, extensions;
select no_plan();
select tests.world();

-- grp: alice admin, bob member; dave joins as a member and is made a moderator, carol is no friend.
select tests.act_as('postgres');
insert into conversation_members (conversation_id, user_id, role, accepted)
values (tests.id('grp'), tests.id('dave'), 'mod', true);

select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  ('bob', $$delete from conversation_members where conversation_id = {grp} and user_id = {dave}$$, 'ERR_NOT_OWNER', 'a plain member removes nobody'),
  ('dave', $$delete from conversation_members where conversation_id = {grp} and user_id = {alice}$$, 'ERR_NOT_OWNER', 'a moderator does not remove the admin'),
  ('alice', $$delete from conversation_members where conversation_id = {dm} and user_id = {bob}$$, 'ERR_NOT_OWNER', 'nobody is removed from a direct conversation'),
  ('carol', $$delete from conversation_members where conversation_id = {grp} and user_id = {bob}$$, 'rows:0', 'a stranger removes nothing'),
  ('dave', $$delete from conversation_members where conversation_id = {grp} and user_id = {bob}$$, 'rows:1', 'a moderator removes a member')
) as t(actor, stmt, expected, description);

select is((select active_key_version from conversations where id = tests.id('grp')), 2, 'a removal raises the key version');
select is(tests.outcome('bob', $$select id from messages where conversation_id = {grp}$$), 'rows:0', 'the removed member reads no message of the group');
select is(tests.outcome('bob', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce, key_version)
  values ({grp}, {bob}, {bob_dev}, tests.sealed(36), decode(repeat('00', 24), 'hex'), 1)$$), '42501', 'and writes none');

select is(tests.outcome('alice', $$delete from conversation_members where conversation_id = {grp} and user_id = {dave}$$), 'rows:1', 'the admin removes a moderator');
select is(tests.outcome('alice', $$delete from conversation_members where conversation_id = {grp} and user_id = {alice}$$), 'rows:1', 'and still leaves by itself');

select * from finish();
rollback;
