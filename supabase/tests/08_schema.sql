-- Schema-wide guarantees: row-level security everywhere, the realtime publication, anon's reach.
begin;
\ir helpers.psql
set local search_path = public, extensions;
select no_plan();

select is(array_agg(c.relname::text order by c.relname), null, 'every public table has row-level security')
  from pg_class c join pg_namespace n on n.oid = c.relnamespace
 where n.nspname = 'public' and c.relkind = 'r' and not c.relrowsecurity;

select set_eq($$select tablename::text from pg_publication_tables where pubname = 'supabase_realtime'$$,
              array['profiles', 'devices', 'conversations', 'conversation_members', 'conversation_keys', 'messages',
                    'message_reads', 'message_deliveries', 'message_reactions', 'friendships'],
              'the realtime publication carries the subscribed tables');

select is(array_agg(c.relname::text order by c.relname), null, 'anon may read no public table')
  from pg_class c join pg_namespace n on n.oid = c.relnamespace
 where n.nspname = 'public' and c.relkind = 'r' and has_table_privilege('anon', c.oid, 'select');

select is(array_agg(p.proname::text order by p.proname), null, 'anon may call no procedure')
  from pg_proc p join pg_namespace n on n.oid = p.pronamespace
 where n.nspname = 'public' and has_function_privilege('anon', p.oid, 'execute')
   and p.proname in ('share_conv_keys', 'create_dm', 'accept_dm', 'send_friend_request', 'admin_log_action', 'before_user_created',
                     'conversation_activity', 'admin_conversation_overview', 'claim_push_jobs', 'remove_push_token',
                     'message_conversation', 'require_user');

select is(array_agg(p.proname::text order by p.proname), null, 'users may not claim push jobs or forget subscriptions')
  from pg_proc p join pg_namespace n on n.oid = p.pronamespace
 where n.nspname = 'public' and has_function_privilege('authenticated', p.oid, 'execute')
   and p.proname in ('claim_push_jobs', 'remove_push_token', 'messages_enqueue_push', 'last_read_time');

select set_eq($$select table_name::text from information_schema.tables where table_schema = 'public' and table_type = 'BASE TABLE'$$,
              array['profiles', 'devices', 'conversations', 'conversation_members', 'conversation_keys', 'messages',
                    'message_attachments', 'message_reads', 'message_deliveries', 'message_reactions', 'friendships',
                    'link_previews', 'link_preview_requests', 'push_tokens', 'push_jobs', 'invites', 'admin_settings', 'admin_audit_log',
                    'rate_buckets'],
              'the tables of the backend');

select function_returns('public', 'before_user_created', array['jsonb'], 'jsonb',
                        'the sign-up hook takes and answers jsonb');

-- Removing a conversation or a user cleans up after itself (memberships, keys, messages).
select tests.world();
select lives_ok($$delete from conversations where id = tests.id('grp')$$, 'a group with members and messages can be removed');
select is((select count(*)::int from messages where conversation_id = tests.id('grp')), 0, 'its messages go with it');
select lives_ok($$delete from auth.users where id = tests.id('bob')$$, 'a user can be removed');
select is((select count(*)::int from conversation_members where user_id = tests.id('bob')), 0, 'its memberships go');
select is((select count(*)::int from devices where user_id = tests.id('bob')), 0, 'its devices go');
select is((select count(*)::int from friendships where tests.id('bob') in (user_lo, user_hi)), 0, 'its friendships go');

select * from finish();
rollback;
