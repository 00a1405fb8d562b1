-- Friendships: requests through send_friend_request, acceptance by the receiver only, either
-- side removes; each user sees only its own rows.
begin;
\ir helpers.psql
set local search_path = public, extensions;
select no_plan();
select tests.world();

select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  ('anon', $$select send_friend_request({bob})$$, '42501', 'anon may not call it'),
  ('carol', $$select send_friend_request({carol})$$, 'ERR_FRIEND_SELF', 'not to oneself'),
  ('carol', $$select send_friend_request(gen_random_uuid())$$, 'ERR_USER_NOT_FOUND', 'not to nobody'),
  ('carol', $$select send_friend_request({bob})$$, 'rows:1', 'a request'),
  ('carol', $$select send_friend_request({bob})$$, 'ERR_FRIEND_BAD_TRANSITION', 'not twice'),
  ('alice', $$select send_friend_request({bob})$$, 'ERR_FRIEND_BAD_TRANSITION', 'not to a friend'),
  ('carol', $$insert into friendships (user_lo, user_hi, status, requested_by) values (least({carol}, {erin}), greatest({carol}, {erin}), 'accepted', {carol})$$, '42501', 'no direct inserts'),
  ('carol', $$select user_lo from friendships$$, 'rows:1', 'the requester sees its request'),
  ('bob', $$select user_lo from friendships$$, 'rows:2', 'bob sees alice''s friendship and carol''s request'),
  ('erin', $$select user_lo from friendships$$, 'rows:0', 'others see nothing'),
  ('anon', $$select user_lo from friendships$$, '42501', 'anon sees nothing'),
  ('carol', $$update friendships set status = 'accepted' where user_lo = least({carol}, {bob}) and user_hi = greatest({carol}, {bob})$$, 'ERR_FRIEND_SELF_ACCEPT', 'the requester cannot accept'),
  ('bob', $$update friendships set requested_by = {bob} where user_lo = least({carol}, {bob}) and user_hi = greatest({carol}, {bob})$$, 'ERR_READ_ONLY_COLUMN', 'the requester is fixed'),
  ('bob', $$update friendships set status = 'accepted', accepted_at = '2000-01-01' where user_lo = least({carol}, {bob}) and user_hi = greatest({carol}, {bob})$$, 'rows:1', 'the receiver accepts'),
  ('bob', $$update friendships set status = 'pending', accepted_at = null where user_lo = least({carol}, {bob}) and user_hi = greatest({carol}, {bob})$$, 'ERR_FRIEND_BAD_TRANSITION', 'no way back to pending'),
  ('bob', $$update friendships set status = 'accepted' where user_lo = least({alice}, {bob}) and user_hi = greatest({alice}, {bob})$$, 'ERR_FRIEND_BAD_TRANSITION', 'accepting twice'),
  ('erin', $$update friendships set status = 'accepted' where user_lo = least({carol}, {bob}) and user_hi = greatest({carol}, {bob})$$, 'rows:0', 'outsiders reach nothing'),
  ('erin', $$delete from friendships$$, 'rows:0', 'outsiders delete nothing'),
  ('carol', $$delete from friendships where user_lo = least({carol}, {bob}) and user_hi = greatest({carol}, {bob})$$, 'rows:1', 'either side unfriends'),
  -- crossing requests meet: the second one accepts the first
  ('erin', $$select send_friend_request({dave})$$, 'rows:1', 'erin asks dave'),
  ('dave', $$select send_friend_request({erin})$$, 'rows:1', 'dave asks erin back')
) as t(actor, stmt, expected, description);

select ok((select accepted_at = now() from friendships where requested_by = tests.id('carol')) is not false,
          'acceptance time is the server''s');
select results_eq($$select status, accepted_at is not null, requested_by from friendships
                    where user_lo = least(tests.id('erin'), tests.id('dave')) and user_hi = greatest(tests.id('erin'), tests.id('dave'))$$,
                  $$values ('accepted'::text, true, tests.id('erin'))$$, 'a crossing request accepts the pending one');

select * from finish();
rollback;
