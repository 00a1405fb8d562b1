-- Web-push subscriptions and link previews.
begin;
\ir helpers.psql
set local search_path = public, extensions;
select no_plan();
select tests.world();
insert into link_previews (url, title, ok) values ('https://example.org/a', 'A', true), ('https://example.org/b', 'B', true);
insert into link_preview_requests (url, user_id) values ('https://example.org/a', tests.id('alice'));

select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  -- push tokens: the upsert the page makes, keyed by its device
  ('alice', $$insert into push_tokens (device_id, platform, token) values ({alice_dev}, 'web', '{"endpoint": "https://push.example/1"}')
              on conflict (device_id) do update set platform = excluded.platform, token = excluded.token$$, 'rows:1', 'subscribe'),
  ('alice', $$insert into push_tokens (device_id, platform, token) values ({alice_dev}, 'web', '{"endpoint": "https://push.example/2"}')
              on conflict (device_id) do update set platform = excluded.platform, token = excluded.token$$, 'rows:1', 'the newest subscription replaces the old one'),
  ('bob', $$insert into push_tokens (device_id, platform, token) values ({alice_dev}, 'web', '{}')
            on conflict (device_id) do update set token = excluded.token$$, '42501', 'nobody takes over another device''s subscription'),
  ('bob', $$insert into push_tokens (device_id, platform, token) values ({carol_dev}, 'web', '{}')$$, '42501', 'not for somebody else''s device'),
  ('alice', $$insert into push_tokens (device_id, platform, token) values ({alice_dev}, 'ios', '{}') on conflict (device_id) do nothing$$, '23514', 'web subscriptions only'),
  ('alice', $$select token from push_tokens$$, 'rows:1', 'the owner sees its subscription'),
  ('bob', $$select token from push_tokens$$, 'rows:0', 'others do not'),
  ('anon', $$select token from push_tokens$$, '42501', 'anon does not'),
  -- link previews: read only, and only those one asked for
  ('alice', $$select url from link_previews where url = 'https://example.org/a'$$, 'rows:1', 'a preview one asked for'),
  ('alice', $$select url from link_previews$$, 'rows:1', 'no list of what others share'),
  ('bob', $$select url from link_previews$$, 'rows:0', 'nothing asked, nothing seen'),
  ('alice', $$insert into link_previews (url, ok) values ('https://evil.example/', true)$$, '42501', 'clients write no previews'),
  ('alice', $$update link_previews set title = 'x'$$, '42501', 'nor change them'),
  ('alice', $$insert into link_preview_requests (url, user_id) values ('https://example.org/b', {alice})$$, '42501', 'nor record requests'),
  ('service', $$insert into link_preview_requests (url, user_id) values ('https://example.org/b', {bob})$$, 'rows:1', 'the function records a request'),
  ('bob', $$select url from link_previews$$, 'rows:1', 'which then shows the preview')
) as t(actor, stmt, expected, description);

select results_eq($$select token, user_id from push_tokens$$,
                  $$values ('{"endpoint": "https://push.example/2"}'::text, tests.id('alice'))$$,
                  'one subscription per device, owned by the caller');

select * from finish();
rollback;
