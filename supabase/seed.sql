-- Local seed: the invite switch, one invite code and the first administrator, all from settings
-- (custom settings quorvin.*, set by tools/lib/db.sh from QUORVIN_* environment variables).
-- Nothing here is a built-in secret: an empty invite code makes a random one, once. The
-- configured administrator is made an administrator again on every run (the way back in).
do $$
declare
  v_email text := nullif(btrim(current_setting('quorvin.admin_email', true)), '');
  v_username text := coalesce(nullif(btrim(current_setting('quorvin.admin_username', true)), ''), 'admin');
  v_code text := nullif(btrim(current_setting('quorvin.invite_code', true)), '');
  v_enabled text := coalesce(nullif(btrim(current_setting('quorvin.invites_enabled', true)), ''), 'true');
  v_alphabet constant text := 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
  v_user uuid;
begin
  if v_enabled not in ('true', 'false') then
    raise exception 'QUORVIN_INVITES_ENABLED must be true or false, not %', v_enabled;
  end if;
  -- Only the first run sets the switch; later runs keep what the administrators chose.
  insert into public.admin_settings (key, value, updated_at)
  values ('invites_enabled', to_jsonb(v_enabled::boolean), now())
  on conflict (key) do nothing;

  -- Seeded invites are the ones without a creator.
  if v_code is null and not exists (select 1 from public.invites where created_by is null) then
    select string_agg(substr(v_alphabet, 1 + get_byte(b, i) % 32, 1), '' order by i)
      into v_code
      from (select extensions.gen_random_bytes(10) b) r, generate_series(0, 9) i;
  end if;
  if v_code is not null then
    insert into public.invites (code, created_by, uses_limit, expires_at, disabled)
    values (v_code, null, null, null, false)
    on conflict do nothing;
  end if;

  if v_email is not null then
    select id into v_user from auth.users where lower(email) = lower(v_email);
    if v_user is null then
      v_user := gen_random_uuid();
      insert into auth.users (instance_id, id, aud, role, email, email_confirmed_at,
                              raw_app_meta_data, raw_user_meta_data, created_at, updated_at)
      values ('00000000-0000-0000-0000-000000000000', v_user, 'authenticated', 'authenticated',
              lower(v_email), now(), '{"provider": "email", "providers": ["email"]}',
              jsonb_build_object('username', v_username, 'display_name', v_username), now(), now());
      insert into auth.identities (provider_id, user_id, identity_data, provider, created_at, updated_at)
      values (v_user::text, v_user,
              jsonb_build_object('sub', v_user::text, 'email', lower(v_email), 'email_verified', true),
              'email', now(), now());
    end if;
    update public.profiles set is_admin = true, banned = false where user_id = v_user;
  end if;
end
$$;
