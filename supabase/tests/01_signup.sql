-- Sign-up gate: the hook's answers, profile creation and invite accounting.
begin;
\ir helpers.psql
set local search_path = public, extensions;
select no_plan();

insert into public.admin_settings (key, value) values ('invites_enabled', 'true')
  on conflict (key) do update set value = 'true';
insert into public.invites (code, uses_limit, expires_at, disabled) values
  ('GOOD-CODE-1', null, null, false),
  ('ONCE-ONLY-1', 1, null, false),
  ('ZERO-LIMIT1', 0, null, false),
  ('OFF-CODE-01', null, null, true),
  ('OLD-CODE-01', null, now() - interval '1 second', false);
select tests.create_user('taken_name');

select is(public.before_user_created(jsonb_build_object('user', jsonb_build_object('user_metadata', meta))) #>> '{error,message}',
          expected, description)
from (values
  ('{"invite_code": "GOOD-CODE-1", "username": "newbie"}'::jsonb, null::text, 'a valid invite passes'),
  ('{"invite_code": "  good-code-1 ", "username": "newbie"}', null, 'codes are trimmed and matched without case'),
  ('{"invite_code": "ZERO-LIMIT1", "username": "newbie"}', null, 'a limit of 0 means unlimited'),
  ('{"username": "newbie"}', 'ERR_INVITE_CODE_REQUIRED: an invite code is required', 'no code'),
  ('{"invite_code": "   ", "username": "newbie"}', 'ERR_INVITE_CODE_REQUIRED: an invite code is required', 'a blank code'),
  ('{"invite_code": "NOPE-NOPE", "username": "newbie"}', 'ERR_INVITE_NOT_FOUND: invite code not found', 'unknown code'),
  ('{"invite_code": "OFF-CODE-01", "username": "newbie"}', 'ERR_INVITE_DISABLED: this invite has been disabled', 'disabled invite'),
  ('{"invite_code": "OLD-CODE-01", "username": "newbie"}', 'ERR_INVITE_EXPIRED: this invite has expired', 'expired invite'),
  ('{"invite_code": "GOOD-CODE-1", "username": "ab"}', 'ERR_USERNAME_INVALID: username must be 3 to 32 letters, digits or underscores', 'too short a username'),
  ('{"invite_code": "GOOD-CODE-1", "username": "bad name"}', 'ERR_USERNAME_INVALID: username must be 3 to 32 letters, digits or underscores', 'a blank inside the username'),
  ('{"invite_code": "GOOD-CODE-1", "username": "abcdefghijabcdefghijabcdefghijabc"}', 'ERR_USERNAME_INVALID: username must be 3 to 32 letters, digits or underscores', '33 characters'),
  ('{"invite_code": "GOOD-CODE-1", "username": "TAKEN_NAME"}', 'ERR_USERNAME_TAKEN: this username is already taken', 'usernames are unique without regard to case')
) as t(meta, expected, description);

select is(public.before_user_created('{"user": {"user_metadata": {"invite_code": "GOOD-CODE-1", "username": "newbie"}}}') #>> '{error,http_code}',
          null, 'an allowed sign-up answers an empty object');

-- Use accounting: a sign-up takes its invite and its name only when its address is confirmed.
select is(public.before_user_created('{"user": {"user_metadata": {"invite_code": "ONCE-ONLY-1", "username": "first"}}}'),
          '{}'::jsonb, 'single-use invite: first sign-up allowed');
insert into auth.users (id, aud, role, email, raw_user_meta_data, created_at, updated_at)
values ('00000000-0000-0000-0000-0000000f1157', 'authenticated', 'authenticated', 'first@example.test',
        '{"invite_code": "once-only-1", "username": " First ", "display_name": "  First Person ", "locale": "de"}', now(), now());
select is((select count(*) from public.profiles where username = 'First'), 0::bigint, 'an unconfirmed sign-up holds no name');
select is((select uses_count from public.invites where code = 'ONCE-ONLY-1'), 0, 'nor an invite');
-- Somebody else's sign-up under the same name and invite, also unconfirmed.
insert into auth.users (id, aud, role, email, raw_user_meta_data, created_at, updated_at)
values ('00000000-0000-0000-0000-0000000f2157', 'authenticated', 'authenticated', 'squatter@example.test',
        '{"invite_code": "ONCE-ONLY-1", "username": "first"}', now(), now());
update auth.users set email_confirmed_at = now() where id = '00000000-0000-0000-0000-0000000f1157';
select results_eq($$select username, display_name, locale, is_admin from public.profiles where username = 'First'$$,
                  $$values ('First'::text, 'First Person'::text, 'de'::text, false)$$,
                  'the profile comes from the sign-up data, trimmed, once the address is confirmed');
select is((select uses_count from public.invites where code = 'ONCE-ONLY-1'), 1, 'the use is counted');
update auth.users set email_confirmed_at = now() where id = '00000000-0000-0000-0000-0000000f1157';
select is((select uses_count from public.invites where code = 'ONCE-ONLY-1'), 1, 'a second confirmation counts nothing');
select throws_like($$update auth.users set email_confirmed_at = now() where id = '00000000-0000-0000-0000-0000000f2157'$$,
                   'ERR_USERNAME_TAKEN%', 'the later confirmation of a taken name fails whole');
select is((select count(*) from public.profiles where user_id = '00000000-0000-0000-0000-0000000f2157'), 0::bigint,
          'and gets no other name');
select is(public.before_user_created('{"user": {"user_metadata": {"invite_code": "ONCE-ONLY-1", "username": "second"}}}') #>> '{error,message}',
          'ERR_INVITE_EXHAUSTED: this invite has been used up', 'single-use invite: second sign-up refused');
insert into auth.users (id, aud, email, raw_user_meta_data) values
  ('00000000-0000-0000-0000-0000000f3157', 'authenticated', 'racer@example.test', '{"invite_code": "ONCE-ONLY-1", "username": "racer"}');
select throws_like($$update auth.users set email_confirmed_at = now() where id = '00000000-0000-0000-0000-0000000f3157'$$,
                   'ERR_INVITE_EXHAUSTED%', 'a sign-up that raced past the limit fails whole at its confirmation');
select throws_like($$insert into auth.users (id, aud, email, email_confirmed_at, raw_user_meta_data) values
                     (gen_random_uuid(), 'authenticated', 'racer2@example.test', now(), '{"invite_code": "ONCE-ONLY-1", "username": "racer2"}')$$,
                   'ERR_INVITE_EXHAUSTED%', 'so does one made confirmed');

-- Invites off: nobody signs up, valid code or not; a missing row reads as off.
update public.admin_settings set value = 'false' where key = 'invites_enabled';
select is(public.before_user_created('{"user": {"user_metadata": {"invite_code": "GOOD-CODE-1", "username": "newbie"}}}') #>> '{error,message}',
          'ERR_INVITES_DISABLED: signups are currently disabled', 'invites off refuses a valid code');
select is(public.before_user_created('{"user": {"user_metadata": {"invite_code": "GOOD-CODE-1", "username": "newbie"}}}') #>> '{error,http_code}',
          '403', 'invites off answers 403');
delete from public.admin_settings where key = 'invites_enabled';
select is(public.before_user_created('{"user": {"user_metadata": {"invite_code": "GOOD-CODE-1", "username": "newbie"}}}') #>> '{error,message}',
          'ERR_INVITES_DISABLED: signups are currently disabled', 'a missing switch reads as off');

-- A user made without sign-up data still gets a profile.
insert into auth.users (id, aud, email) values ('00000000-0000-0000-0000-00000000abcd', 'authenticated', 'bare@example.test');
select is((select username from public.profiles where user_id = '00000000-0000-0000-0000-00000000abcd'),
          'user_000000000000', 'a user without sign-up data gets a generated username');

-- Only the auth service may call the hook.
select is(tests.outcome(actor, 'select public.before_user_created(''{}'')'), expected, 'hook called as ' || actor)
from (values ('anon', '42501'), ('taken_name', '42501'), ('service', 'rows:1'), ('auth_admin', 'rows:1')) as t(actor, expected);
select is(tests.value_as('auth_admin', $$select public.before_user_created('{"user": {"user_metadata": {"invite_code": "GOOD-CODE-1", "username": "viahook"}}}')::text$$),
          '{"error": {"message": "ERR_INVITES_DISABLED: signups are currently disabled", "http_code": 403}}', 'the auth service''s role reads the invites through the hook');

select * from finish();
rollback;
