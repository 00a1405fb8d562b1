-- A sign-up takes its invite and its username only once its address is confirmed.
--
-- Before, the profile was made (and the invite counted) when the auth service created the user at
-- the first code request: an address that never confirmed used up a one-use invite, and anyone
-- holding an invite could register another person's address under a name of their choosing.
-- Now a sign-up (a user whose data carries an invite code) stays without a profile until its
-- address is confirmed; then the invite is counted and the name it asked for is given, or the
-- confirmation fails with ERR_INVITE_* or ERR_USERNAME_TAKEN. A name is never silently changed.
-- Users made outside sign-up (the seed, the dashboard) get their profile at once, as before.

create or replace function public.handle_new_user() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  meta jsonb := coalesce(new.raw_user_meta_data, '{}'::jsonb);
  v_uname text := btrim(coalesce(meta ->> 'username', ''));
  v_dname text := left(btrim(coalesce(meta ->> 'display_name', '')), 64);
  v_code text := nullif(btrim(coalesce(meta ->> 'invite_code', '')), '');
begin
  -- A sign-up waits for its confirmation; a user may be confirmed only once.
  if v_code is not null and new.email_confirmed_at is null then
    return new;
  end if;
  if exists (select 1 from public.profiles p where p.user_id = new.id) then
    return new;
  end if;
  if v_code is not null then
    if v_uname !~ '^[A-Za-z0-9_]{3,32}$' then
      raise exception using errcode = 'P0001',
        message = 'ERR_USERNAME_INVALID: username must be 3 to 32 letters, digits or underscores';
    end if;
    if exists (select 1 from public.profiles p where lower(p.username) = lower(v_uname)) then
      raise exception using errcode = 'P0001',
        message = 'ERR_USERNAME_TAKEN: this username is already taken';
    end if;
    update public.invites i set uses_count = i.uses_count + 1
     where upper(i.code) = upper(v_code)
       and not i.disabled
       and (i.expires_at is null or i.expires_at > now())
       and (coalesce(i.uses_limit, 0) = 0 or i.uses_count < i.uses_limit);
    if not found then
      raise exception using errcode = 'P0001',
        message = coalesce(public.invite_refusal(v_code), 'ERR_INVITE_EXHAUSTED') || ': invite not usable';
    end if;
  elsif v_uname !~ '^[A-Za-z0-9_]{3,32}$'
     or exists (select 1 from public.profiles p where lower(p.username) = lower(v_uname)) then
    v_uname := 'user_' || left(replace(new.id::text, '-', ''), 12);
  end if;
  begin
    insert into public.profiles (user_id, username, display_name, locale)
    values (new.id, v_uname, coalesce(nullif(v_dname, ''), v_uname),
            case when meta ->> 'locale' = 'de' then 'de' else 'en' end);
  exception when unique_violation then
    -- Two confirmations of one name at the same moment: the later one fails whole.
    raise exception using errcode = 'P0001',
      message = 'ERR_USERNAME_TAKEN: this username is already taken';
  end;
  return new;
end
$$;

drop trigger if exists on_auth_user_created on auth.users;
create trigger on_auth_user_created after insert on auth.users
  for each row execute function public.handle_new_user();
drop trigger if exists on_auth_user_confirmed on auth.users;
create trigger on_auth_user_confirmed after update of email_confirmed_at on auth.users
  for each row when (old.email_confirmed_at is null and new.email_confirmed_at is not null)
  execute function public.handle_new_user();

-- The hook refuses a name that a confirmed user holds, with its own code.
create or replace function public.before_user_created(event jsonb) returns jsonb
language plpgsql stable security definer set search_path = ''
as $$
declare
  meta jsonb := coalesce(event -> 'user' -> 'user_metadata', event -> 'user' -> 'raw_user_meta_data', '{}'::jsonb);
  v_username text := btrim(coalesce(meta ->> 'username', ''));
  v_refusal text := public.invite_refusal(meta ->> 'invite_code');
  texts constant jsonb := '{
    "ERR_INVITES_DISABLED": "signups are currently disabled",
    "ERR_INVITE_CODE_REQUIRED": "an invite code is required",
    "ERR_INVITE_NOT_FOUND": "invite code not found",
    "ERR_INVITE_DISABLED": "this invite has been disabled",
    "ERR_INVITE_EXPIRED": "this invite has expired",
    "ERR_INVITE_EXHAUSTED": "this invite has been used up",
    "ERR_USERNAME_INVALID": "username must be 3 to 32 letters, digits or underscores",
    "ERR_USERNAME_TAKEN": "this username is already taken"}';
begin
  if v_refusal is null and v_username !~ '^[A-Za-z0-9_]{3,32}$' then
    v_refusal := 'ERR_USERNAME_INVALID';
  end if;
  if v_refusal is null and exists (select 1 from public.profiles p where lower(p.username) = lower(v_username)) then
    v_refusal := 'ERR_USERNAME_TAKEN';
  end if;
  if v_refusal is not null then
    return jsonb_build_object('error', jsonb_build_object(
      'http_code', case v_refusal when 'ERR_INVITES_DISABLED' then 403
                                  when 'ERR_USERNAME_TAKEN' then 409 else 400 end,
      'message', v_refusal || ': ' || (texts ->> v_refusal)));
  end if;
  return '{}'::jsonb;
end
$$;

revoke execute on function public.before_user_created(jsonb) from public, anon, authenticated;
grant execute on function public.before_user_created(jsonb) to supabase_auth_admin, service_role;
