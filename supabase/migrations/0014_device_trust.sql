-- Device trust and bound ciphertexts.
--
-- Devices carry a signing key (Ed25519) with their own signature over their identity, and the
-- approval that another device of the same user signed for them. Only the clients can check the
-- signatures (the server, and whoever runs it, is not trusted with them); the server keeps them
-- write-once so that nobody swaps them through the API after the fact.
--
-- New wrapped keys and new messages are sealed with XChaCha20-Poly1305 under additional data
-- that names the conversation, the key version and the devices (or the sender), and start with
-- a four-byte mark: "QVK2" for a wrapped key, "QVM2" for a message. Rows from before keep their
-- old form and stay readable; the API takes only the new one, so a member cannot slip a copied
-- old ciphertext in under its own name.
--
-- A recipient that cannot open its wrapped key marks it broken (report_broken_conv_key); any
-- member that holds the key may then replace exactly that row, while every other row stays
-- write-once.

alter table public.devices add column if not exists signing_key bytea;
alter table public.devices add column if not exists identity_signature bytea;
alter table public.devices add column if not exists approved_by uuid;
alter table public.devices add column if not exists approval_signature bytea;
alter table public.devices drop constraint if exists devices_signing_shape;
alter table public.devices add constraint devices_signing_shape check (
  (signing_key is null and identity_signature is null)
  or (coalesce(octet_length(signing_key), 0) = 32 and coalesce(octet_length(identity_signature), 0) = 64));
alter table public.devices drop constraint if exists devices_approval_shape;
alter table public.devices add constraint devices_approval_shape check (
  (approved_by is null and approval_signature is null)
  or (approved_by is not null and approved_by <> id and signing_key is not null
      and coalesce(octet_length(approval_signature), 0) = 64));

-- Through the API a device starts unapproved; its signing key and its approval are set once.
create or replace function public.devices_guard_trust() returns trigger
language plpgsql
as $$
begin
  if not public.is_request_role() then
    return new;
  end if;
  if tg_op = 'INSERT' then
    if new.approved_by is not null or new.approval_signature is not null then
      raise exception using errcode = '42501', message = 'ERR_DEVICE_APPROVAL_INVALID: a new device starts unapproved';
    end if;
    return new;
  end if;
  if old.signing_key is not null
     and (new.signing_key, new.identity_signature) is distinct from (old.signing_key, old.identity_signature) then
    perform public.raise_read_only('signing_key, identity_signature');
  end if;
  if old.approval_signature is not null
     and (new.approved_by, new.approval_signature) is distinct from (old.approved_by, old.approval_signature) then
    perform public.raise_read_only('approved_by, approval_signature');
  end if;
  if new.approved_by is not null and old.approved_by is null
     and not exists (select 1 from public.devices d
                     where d.id = new.approved_by and d.user_id = new.user_id and d.signing_key is not null) then
    raise exception using errcode = '42501', message = 'ERR_DEVICE_APPROVAL_INVALID: only a signing device of the same user approves';
  end if;
  return new;
end
$$;
drop trigger if exists devices_guard_trust on public.devices;
create trigger devices_guard_trust before insert or update on public.devices
  for each row execute function public.devices_guard_trust();

alter table public.conversation_keys add column if not exists broken_at timestamptz;
alter table public.conversation_keys drop constraint if exists conversation_keys_encrypted_key_check;
alter table public.conversation_keys add constraint conversation_keys_encrypted_key_check
  check (octet_length(encrypted_key) in (48, 52));

-- Stores one wrapped key per bundle for the conversation's active version, all in one statement.
-- A row is never overwritten, except one its recipient marked broken: a second bootstrap of one
-- version still fails whole (23505).
-- p_bundles: [{"recipient_device_id": uuid, "encrypted_key": 104 hex digits starting with the
-- "QVK2" mark, "nonce": 48 hex digits}]
create or replace function public.share_conv_keys(p_conv_id uuid, p_sender_device_id uuid,
                                                  p_key_version integer, p_bundles jsonb)
returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me uuid := public.require_uid();
  v_bad text;
begin
  if not exists (select 1 from public.devices d where d.id = p_sender_device_id and d.user_id = v_me) then
    raise exception using errcode = '42501', message = 'ERR_DEVICE_NOT_OWNED: the sender device is not the caller''s';
  end if;
  if not public.is_accepted_member(p_conv_id) then
    raise exception using errcode = '42501', message = 'ERR_NOT_MEMBER: not an accepted member of the conversation';
  end if;
  -- Keys are only ever shared for the version new messages use.
  if p_key_version is distinct from (select c.active_key_version from public.conversations c where c.id = p_conv_id) then
    raise exception using errcode = '22023', message = 'ERR_KEY_VERSION_INVALID: keys are shared for the active version only';
  end if;
  if jsonb_typeof(p_bundles) is distinct from 'array' or jsonb_array_length(p_bundles) = 0 then
    raise exception using errcode = '22023', message = 'ERR_KEY_BUNDLE_INVALID: bundles must be a non-empty array';
  end if;
  select coalesce(b ->> 'recipient_device_id', '?') into v_bad
    from jsonb_array_elements(p_bundles) b
   where jsonb_typeof(b) <> 'object'
      or coalesce(b ->> 'recipient_device_id', '') !~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
      or coalesce(b ->> 'encrypted_key', '') !~* '^51564b32[0-9a-f]{96}$'
      or coalesce(b ->> 'nonce', '') !~ '^[0-9a-fA-F]{48}$'
   limit 1;
  if found then
    raise exception using errcode = '22023',
      message = format('ERR_KEY_BUNDLE_INVALID: bundle for %s needs a device id, a bound 52-byte key and 24 nonce bytes in hex', v_bad);
  end if;
  select b ->> 'recipient_device_id' into v_bad
    from jsonb_array_elements(p_bundles) b
   where not exists (select 1 from public.devices d
                     join public.conversation_members m on m.user_id = d.user_id and m.conversation_id = p_conv_id
                     where d.id = (b ->> 'recipient_device_id')::uuid)
   limit 1;
  if found then
    raise exception using errcode = '42501',
      message = format('ERR_RECIPIENT_NOT_MEMBER: device %s belongs to no member', v_bad);
  end if;
  delete from public.conversation_keys k
   where k.conversation_id = p_conv_id and k.key_version = p_key_version and k.broken_at is not null
     and k.recipient_device_id in (select (b ->> 'recipient_device_id')::uuid from jsonb_array_elements(p_bundles) b);
  insert into public.conversation_keys (conversation_id, recipient_device_id, key_version,
                                        encrypted_key, nonce, sender_device_id, created_at)
  select p_conv_id, (b ->> 'recipient_device_id')::uuid, p_key_version,
         decode(b ->> 'encrypted_key', 'hex'), decode(b ->> 'nonce', 'hex'), p_sender_device_id, now()
    from jsonb_array_elements(p_bundles) b;
end
$$;

-- The recipient's own word that its wrapped key of a version does not open; the key holders
-- then wrap it again. Nobody marks another device's key.
create or replace function public.report_broken_conv_key(p_conv_id uuid, p_key_version integer, p_device_id uuid)
returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me uuid := public.require_uid();
begin
  if not exists (select 1 from public.devices d where d.id = p_device_id and d.user_id = v_me) then
    raise exception using errcode = '42501', message = 'ERR_DEVICE_NOT_OWNED: only the recipient reports its key';
  end if;
  update public.conversation_keys k set broken_at = now()
   where k.conversation_id = p_conv_id and k.key_version = p_key_version
     and k.recipient_device_id = p_device_id and k.broken_at is null;
end
$$;

revoke execute on function public.share_conv_keys(uuid, uuid, integer, jsonb),
  public.report_broken_conv_key(uuid, integer, uuid) from public, anon;
grant execute on function public.share_conv_keys(uuid, uuid, integer, jsonb),
  public.report_broken_conv_key(uuid, integer, uuid) to authenticated, service_role;

-- Messages sent or edited through the API carry the bound form.
create or replace function public.messages_require_bound() returns trigger
language plpgsql
as $$
begin
  if public.is_request_role()
     and (tg_op = 'INSERT' or new.ciphertext is distinct from old.ciphertext)
     and (octet_length(new.ciphertext) < 20 or substring(new.ciphertext from 1 for 4) <> '\x51564d32'::bytea) then
    raise exception using errcode = '22023', message = 'ERR_CIPHERTEXT_UNBOUND: messages are sealed in the bound form';
  end if;
  return new;
end
$$;
drop trigger if exists messages_require_bound on public.messages;
create trigger messages_require_bound before insert or update of ciphertext on public.messages
  for each row execute function public.messages_require_bound();
