-- What one member may write for the others: messages and reactions at a bounded rate per user,
-- and a bounded number of distinct reactions per user on one message.
begin;
\ir helpers.psql
set local search_path = public, extensions;
select no_plan();
select tests.world();

create function pg_temp.send(p_actor text, p_count integer) returns text language sql as $$
  select tests.outcome(p_actor, format($q$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce)
                                          select {dm}, {%s}, {%s_dev}, tests.sealed(32), tests.bytes(24)
                                            from generate_series(1, %s)$q$, p_actor, p_actor, p_count))
$$;
create function pg_temp.react(p_actor text, p_message text, p_from integer, p_count integer) returns text language sql as $$
  select tests.outcome(p_actor, format($q$insert into message_reactions (message_id, user_id, emoji)
                                          select {%s}, {%s}, 'e' || n from generate_series(%s, %s) n$q$,
                                       p_message, p_actor, p_from, p_from + p_count - 1))
$$;
-- Time passing for a user's bucket, as seen from this transaction's clock.
create function pg_temp.later(p_actor text, p_kind text, p_seconds numeric) returns void language sql as $$
  update rate_buckets set updated_at = updated_at - make_interval(secs => p_seconds::double precision)
   where user_id = tests.uid(p_actor) and kind = p_kind
$$;

-- Messages: a burst of 120, then two a second.
select is(pg_temp.send('bob', 120), 'rows:120', 'a burst of 120 messages goes out');
select is(pg_temp.send('bob', 1), 'ERR_RATE_LIMITED', 'the next one is refused');
select is(pg_temp.send('alice', 1), 'rows:1', 'another user is not held up');
select pg_temp.later('bob', 'message', 1);
select is(pg_temp.send('bob', 2), 'rows:2', 'a second later two more go out');
select is(pg_temp.send('bob', 1), 'ERR_RATE_LIMITED', 'and no more');
select pg_temp.later('bob', 'message', 3600);
select is(pg_temp.send('bob', 121), 'ERR_RATE_LIMITED', 'a long pause refills no more than the burst');
select is(pg_temp.send('bob', 120), 'rows:120', 'a refused write costs nothing');

-- A forged author is refused by the row policies and takes nothing from that author's bucket.
select is(tests.outcome('carol', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce)
                                   select {dm}, {alice}, {alice_dev}, tests.sealed(32), tests.bytes(24) from generate_series(1, 200)$$),
          '42501', 'carol cannot write as alice');
select is((select tokens::int from rate_buckets where user_id = tests.id('alice') and kind = 'message'), 119,
          'alice''s bucket is untouched by carol''s attempt');

-- The server's own writes are not limited.
select is(tests.outcome('service', $$insert into messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce)
                                     select {dm}, {bob}, {bob_dev}, tests.sealed(32), tests.bytes(24) from generate_series(1, 200)$$),
          'rows:200', 'the service key writes without a bucket');

-- Reactions: at most 20 distinct ones per user and message; 60 at once, then four a second.
select is(pg_temp.react('bob', 'dm_a', 1, 20), 'rows:20', 'twenty reactions on one message');
select is(pg_temp.react('bob', 'dm_a', 21, 1), 'ERR_REACTION_LIMIT', 'not a 21st on the same message');
select is(pg_temp.react('alice', 'dm_a', 1, 20), 'rows:20', 'another user has twenty of their own');
select is(tests.outcome('bob', $$delete from message_reactions where message_id = {dm_a} and user_id = {bob} and emoji = 'e1'$$),
          'rows:1', 'a reaction taken back');
select is(pg_temp.react('bob', 'dm_a', 21, 1), 'rows:1', 'frees its place');
select is(pg_temp.react('bob', 'dm_b', 1, 20), 'rows:20', 'the next message has places of its own');
select is(pg_temp.react('bob', 'dm_old', 1, 19), 'rows:19', 'up to sixty reactions at once');
select is(pg_temp.react('bob', 'dm_old', 20, 1), 'ERR_RATE_LIMITED', 'then they are refused');
select pg_temp.later('bob', 'reaction', 1);
select is(pg_temp.react('bob', 'dm_old', 20, 1), 'rows:1', 'a second later there is room again');

select is(tests.outcome('bob', $$select * from rate_buckets$$), '42501', 'users do not see the buckets');
select is(tests.outcome('bob', $$select take_rate_token('message')$$), 'rows:1',
          'calling the bucket directly only spends the caller''s own tokens');
select is(tests.outcome('anon', $$select take_rate_token('message')$$), '42501', 'anon has no bucket');

-- Preview images come only from the preview function (the service key); users store none.
select is(tests.outcome('bob', $$insert into storage.objects (bucket_id, name) values ('link-preview-images', 'x.png')$$),
          '42501', 'users do not store preview images');

select * from finish();
rollback;
