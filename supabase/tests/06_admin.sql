-- Administrator tables and procedures: refused to everybody without the flag.
begin;
\ir helpers.psql
set local search_path = public, extensions;
select no_plan();
select tests.world();
insert into invites (code) values ('EXISTING-1');
insert into admin_settings (key, value) values ('invites_enabled', 'true');

select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  -- invites
  ('root', $$select code from invites$$, 'rows:1', 'an administrator lists invites'),
  ('alice', $$select code from invites$$, 'rows:0', 'a user lists none'),
  ('anon', $$select code from invites$$, '42501', 'anon lists none'),
  ('root', $$insert into invites (code, created_by, uses_limit, expires_at, disabled, uses_count) values (' NEWCODE234 ', {root}, null, null, false, 99)$$, 'rows:1', 'an administrator creates an invite'),
  ('root', $$insert into invites (code, created_by) values ('newcode234', {root})$$, '23505', 'codes differ by more than case'),
  ('root', $$insert into invites (code, created_by) values ('OTHER-CODE', {alice})$$, '42501', 'invites are created as oneself'),
  ('alice', $$insert into invites (code, created_by) values ('MINE-CODE1', {alice})$$, '42501', 'a user creates none'),
  ('root', $$update invites set disabled = true where code = 'EXISTING-1'$$, 'rows:1', 'an administrator disables'),
  ('root', $$update invites set uses_count = 5 where code = 'EXISTING-1'$$, 'ERR_READ_ONLY_COLUMN', 'uses are counted by the server'),
  ('alice', $$update invites set disabled = false$$, 'rows:0', 'a user changes none'),
  ('alice', $$delete from invites$$, 'rows:0', 'a user deletes none'),
  ('root', $$delete from invites where code = 'EXISTING-1'$$, 'rows:1', 'an administrator deletes'),
  -- settings
  ('root', $$select key from admin_settings$$, 'rows:1', 'an administrator reads settings'),
  ('alice', $$select key from admin_settings$$, 'rows:0', 'a user reads none'),
  ('root', $$insert into admin_settings (key, value, updated_at) values ('invites_enabled', 'false', now())
             on conflict (key) do update set value = excluded.value, updated_at = excluded.updated_at$$, 'rows:1', 'an administrator switches sign-up off'),
  ('alice', $$insert into admin_settings (key, value) values ('invites_enabled', 'true') on conflict (key) do update set value = excluded.value$$, '42501', 'a user switches nothing'),
  ('alice', $$update admin_settings set value = 'true'$$, 'rows:0', 'a user updates nothing'),
  -- audit log
  ('root', $$select admin_log_action('user.set_flag', 'user', {carol}::text, '{"flag": "banned", "value": true}')$$, 'rows:1', 'an administrator logs an action'),
  ('root', $$select admin_log_action('user.note', null, null, '[]')$$, 'ERR_AUDIT_METADATA_INVALID', 'metadata is an object'),
  ('alice', $$select admin_log_action('user.set_flag', 'user', {carol}::text, '{}')$$, 'ERR_ADMIN_ONLY', 'a user logs nothing'),
  ('anon', $$select admin_log_action('user.set_flag', 'user', null, '{}')$$, '42501', 'anon may not call it'),
  ('alice', $$select id from admin_audit_log$$, 'rows:0', 'a user reads no log'),
  ('alice', $$insert into admin_audit_log (actor_id, action) values ({alice}, 'forged')$$, '42501', 'nobody writes the log directly'),
  ('root', $$delete from admin_audit_log$$, '42501', 'nor deletes it')
) as t(actor, stmt, expected, description);

select results_eq($$select code, uses_count, created_by from invites$$,
                  $$values ('NEWCODE234'::text, 0, tests.id('root'))$$, 'a new invite is trimmed and starts unused');
select results_eq($$select action, target_type, target_id, actor_id from admin_audit_log order by action$$,
                  $$values ('invite.create'::text, 'invite'::text, 'NEWCODE234'::text, tests.id('root')),
                           ('invite.delete', 'invite', 'EXISTING-1', tests.id('root')),
                           ('invite.update', 'invite', 'EXISTING-1', tests.id('root')),
                           ('setting.set', 'setting', 'invites_enabled', tests.id('root')),
                           ('user.set_flag', 'user', tests.id('carol')::text, tests.id('root'))$$,
                  'the log records the actor itself, with invite and setting changes');
select is(tests.value_as('root', $$select count(*)::text from admin_audit_log$$), '5', 'an administrator reads the log');

-- Without the flag (demoted), the same administrator is refused.
update profiles set is_admin = false where user_id = tests.id('root');
select is(tests.outcome('root', $$select admin_log_action('x', null, null, '{}')$$), 'ERR_ADMIN_ONLY', 'a demoted administrator is refused');
select is(tests.outcome('root', $$select code from invites$$), 'rows:0', 'and sees no invites');

select * from finish();
rollback;
