-- A new message goes out under its conversation's active key version, no older one: a member
-- removed since holds the older keys, and reads nothing written afterwards even when a client
-- missed the rotation. So a client may send under the version it last read; a rotation it missed
-- refuses the insert as stale, and it reads the version again.
create or replace function public.messages_set_defaults() returns trigger
language plpgsql
as $$
declare
  v_active integer;
begin
  if public.is_request_role() then
    new.id := gen_random_uuid();
    new.created_at := now();
    new.edited_at := null;
    new.deleted_at := null;
    if new.reply_to_id is not null and public.message_conversation(new.reply_to_id) is distinct from new.conversation_id then
      raise exception using errcode = '23503', message = 'ERR_REPLY_NOT_FOUND: the replied message is not in this conversation';
    end if;
    select c.active_key_version into v_active from public.conversations c where c.id = new.conversation_id;
    if new.key_version > v_active then
      raise exception using errcode = '22023', message = 'ERR_KEY_VERSION_INVALID: no such key version';
    end if;
    if new.key_version < v_active then
      raise exception using errcode = '22023', message = 'ERR_KEY_VERSION_STALE: the conversation has a newer key version';
    end if;
  end if;
  return new;
end
$$;
