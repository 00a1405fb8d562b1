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
  ('{"invite_code": "GOOD-CODE-1", "username": "TAKEN_NAME"}', 'Username is already taken.', 'usernames are unique without regard to case')
) as t(meta, expected, description);

select is(public.before_user_created('{"user": {"user_metadata": {"invite_code": "GOOD-CODE-1", "username": "newbie"}}}') #>> '{error,http_code}',
          null, 'an allowed sign-up answers an empty object');

-- Use accounting: the single-use invite passes once, then is exhausted.
select is(public.before_user_created('{"user": {"user_metadata": {"invite_code": "ONCE-ONLY-1", "username": "first"}}}'),
          '{}'::jsonb, 'single-use invite: first sign-up allowed');
insert into auth.users (id, aud, role, email, raw_user_meta_data, created_at, updated_at)
values (gen_random_uuid(), 'authenticated', 'authenticated', 'first@example.test',
        '{"invite_code": "once-only-1", "username": " First ", "display_name": "  First Person ", "locale": "de"}', now(), now());
select results_eq($$select username, display_name, locale, is_admin from public.profiles where username = 'First'$$,
                  $$values ('First'::text, 'First Person'::text, 'de'::text, false)$$,
                  'the profile comes from the sign-up data, trimmed');
select is((select uses_count from public.invites where code = 'ONCE-ONLY-1'), 1, 'the use is counted');
select is(public.before_user_created('{"user": {"user_metadata": {"invite_code": "ONCE-ONLY-1", "username": "second"}}}') #>> '{error,message}',
          'ERR_INVITE_EXHAUSTED: this invite has been used up', 'single-use invite: second sign-up refused');
select throws_like($$insert into auth.users (id, aud, email, raw_user_meta_data) values
                     (gen_random_uuid(), 'authenticated', 'racer@example.test', '{"invite_code": "ONCE-ONLY-1", "username": "racer"}')$$,
                   'ERR_INVITE_EXHAUSTED%', 'a sign-up that raced past the limit fails whole');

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
