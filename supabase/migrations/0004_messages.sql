-- Messages (end-to-end encrypted; the server sees only ciphertext), their attachments, read and
-- delivery marks, and reactions.

create table if not exists public.messages (
  id uuid primary key default gen_random_uuid(),
  conversation_id uuid not null references public.conversations (id) on delete cascade,
  sender_id uuid not null references auth.users (id) on delete cascade,
  sender_device_id uuid references public.devices (id) on delete set null,
  reply_to_id uuid references public.messages (id) on delete set null,
  ciphertext bytea not null check (octet_length(ciphertext) between 16 and 1048576),
  nonce bytea not null check (octet_length(nonce) = 24),
  key_version integer not null default 1 check (key_version >= 1),
  created_at timestamptz not null default now(),
  edited_at timestamptz,
  deleted_at timestamptz
);
create index if not exists messages_conversation_created_idx on public.messages (conversation_id, created_at desc);
create index if not exists messages_sender_idx on public.messages (sender_id);
create index if not exists messages_reply_to_idx on public.messages (reply_to_id) where reply_to_id is not null;

create table if not exists public.message_attachments (
  id uuid primary key,
  message_id uuid not null references public.messages (id) on delete cascade,
  storage_path text not null unique check (char_length(storage_path) <= 200),
  nonce bytea not null check (octet_length(nonce) in (0, 24)),
  mime_type text not null check (char_length(mime_type) between 1 and 255),
  size_bytes bigint not null check (size_bytes between 0 and 10485760),
  width integer check (width > 0),
  height integer check (height > 0),
  created_at timestamptz not null default now()
);
create index if not exists message_attachments_message_idx on public.message_attachments (message_id);

create table if not exists public.message_reads (
  message_id uuid not null references public.messages (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  read_at timestamptz not null default now(),
  primary key (message_id, user_id)
);
create index if not exists message_reads_user_idx on public.message_reads (user_id);

create table if not exists public.message_deliveries (
  message_id uuid not null references public.messages (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  delivered_at timestamptz not null default now(),
  primary key (message_id, user_id)
);
create index if not exists message_deliveries_user_idx on public.message_deliveries (user_id);

-- message_id leads the key so that delete events, which carry only the key, name the message.
create table if not exists public.message_reactions (
  message_id uuid not null references public.messages (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  emoji text not null check (char_length(emoji) between 1 and 32),
  created_at timestamptz not null default now(),
  primary key (message_id, user_id, emoji)
);
create index if not exists message_reactions_user_idx on public.message_reactions (user_id);

-- The conversation of a message, and whether the caller is a member of it.
create or replace function public.message_conversation(p_message uuid) returns uuid
language sql stable security definer set search_path = ''
as $$
  select m.conversation_id from public.messages m where m.id = p_message
$$;

create or replace function public.can_see_message(p_message uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (select 1 from public.messages m
                 join public.conversation_members cm on cm.conversation_id = m.conversation_id
                 where m.id = p_message and cm.user_id = auth.uid())
$$;

-- A read mark shows only when both its reader and the viewer share read receipts; the reader
-- always sees its own.
create or replace function public.can_see_read(p_message uuid, p_reader uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select p_reader = auth.uid()
      or (public.can_see_message(p_message)
          and coalesce((select p.show_read_receipts from public.profiles p where p.user_id = p_reader), false)
          and coalesce((select p.show_read_receipts from public.profiles p where p.user_id = auth.uid()), false))
$$;

-- New messages: the server makes the id and the time; a reply stays in its conversation; the key
-- version is one the conversation has.
create or replace function public.messages_set_defaults() returns trigger
language plpgsql
as $$
begin
  if public.is_request_role() then
    new.id := gen_random_uuid();
    new.created_at := now();
    new.edited_at := null;
    new.deleted_at := null;
    if new.reply_to_id is not null and public.message_conversation(new.reply_to_id) is distinct from new.conversation_id then
      raise exception using errcode = '23503', message = 'ERR_REPLY_NOT_FOUND: the replied message is not in this conversation';
    end if;
    if new.key_version > (select c.active_key_version from public.conversations c where c.id = new.conversation_id) then
      raise exception using errcode = '22023', message = 'ERR_KEY_VERSION_INVALID: no such key version';
    end if;
  end if;
  return new;
end
$$;
drop trigger if exists messages_set_defaults on public.messages;
create trigger messages_set_defaults before insert on public.messages
  for each row execute function public.messages_set_defaults();

-- Edits and deletions: only the sender; an edit within 24 hours of sending; nothing after
-- deletion; the times are the server's; what identifies the message never changes.
create or replace function public.messages_guard_update() returns trigger
language plpgsql
as $$
declare
  v_edit boolean := (new.ciphertext, new.nonce, new.key_version, new.edited_at)
                    is distinct from (old.ciphertext, old.nonce, old.key_version, old.edited_at);
  v_delete boolean := new.deleted_at is distinct from old.deleted_at;
begin
  if not public.is_request_role() then
    return new;
  end if;
  if new.id is distinct from old.id then perform public.raise_read_only('id'); end if;
  if new.conversation_id is distinct from old.conversation_id then perform public.raise_read_only('conversation_id'); end if;
  if new.sender_id is distinct from old.sender_id then perform public.raise_read_only('sender_id'); end if;
  if new.sender_device_id is distinct from old.sender_device_id then perform public.raise_read_only('sender_device_id'); end if;
  if new.reply_to_id is distinct from old.reply_to_id then perform public.raise_read_only('reply_to_id'); end if;
  if new.created_at is distinct from old.created_at then perform public.raise_read_only('created_at'); end if;
  if v_delete then
    if old.sender_id is distinct from auth.uid() then
      raise exception using errcode = '42501', message = 'ERR_DELETE_FORBIDDEN: only the sender deletes a message';
    end if;
    if old.deleted_at is not null then
      raise exception using errcode = 'P0001', message = 'ERR_MESSAGE_DELETED: already deleted';
    end if;
    new.deleted_at := now();
  end if;
  if v_edit then
    if old.sender_id is distinct from auth.uid() then
      raise exception using errcode = '42501', message = 'ERR_EDIT_NOT_SENDER: only the sender edits a message';
    end if;
    if old.deleted_at is not null then
      raise exception using errcode = 'P0001', message = 'ERR_MESSAGE_DELETED: a deleted message cannot be edited';
    end if;
    if now() - old.created_at >= interval '24 hours' then
      raise exception using errcode = 'P0001', message = 'ERR_EDIT_WINDOW_EXPIRED: messages can be edited for 24 hours';
    end if;
    if new.key_version > (select c.active_key_version from public.conversations c where c.id = old.conversation_id) then
      raise exception using errcode = '22023', message = 'ERR_KEY_VERSION_INVALID: no such key version';
    end if;
    new.edited_at := now();
  end if;
  return new;
end
$$;
drop trigger if exists messages_guard_update on public.messages;
create trigger messages_guard_update before update on public.messages
  for each row execute function public.messages_guard_update();

-- Receipts and reactions carry the server's time.
create or replace function public.set_created_now() returns trigger
language plpgsql
as $$
begin
  if public.is_request_role() then
    case tg_table_name
      when 'message_reads' then new.read_at := now();
      when 'message_deliveries' then new.delivered_at := now();
      else new.created_at := now();
    end case;
  end if;
  return new;
end
$$;
drop trigger if exists message_reads_set_time on public.message_reads;
create trigger message_reads_set_time before insert on public.message_reads
  for each row execute function public.set_created_now();
drop trigger if exists message_deliveries_set_time on public.message_deliveries;
create trigger message_deliveries_set_time before insert on public.message_deliveries
  for each row execute function public.set_created_now();
drop trigger if exists message_reactions_set_time on public.message_reactions;
create trigger message_reactions_set_time before insert on public.message_reactions
  for each row execute function public.set_created_now();
drop trigger if exists message_attachments_set_time on public.message_attachments;
create trigger message_attachments_set_time before insert on public.message_attachments
  for each row execute function public.set_created_now();

alter table public.messages enable row level security;
alter table public.message_attachments enable row level security;
alter table public.message_reads enable row level security;
alter table public.message_deliveries enable row level security;
alter table public.message_reactions enable row level security;

-- Members (pending ones too) read a conversation's messages; administrators see them for the
-- overview (they are ciphertext). Accepted members send as themselves from their own device.
drop policy if exists messages_select on public.messages;
create policy messages_select on public.messages for select to authenticated
  using (conversation_id in (select public.my_conversation_ids()) or (select public.is_admin()));
drop policy if exists messages_insert on public.messages;
create policy messages_insert on public.messages for insert to authenticated
  with check (sender_id = auth.uid() and public.is_accepted_member(conversation_id)
              and exists (select 1 from public.devices d where d.id = sender_device_id and d.user_id = auth.uid()));
-- Members may aim an update at any message of theirs so that a refused edit or deletion is an
-- error raised by the guard, never a silently empty update.
drop policy if exists messages_update on public.messages;
create policy messages_update on public.messages for update to authenticated
  using (conversation_id in (select public.my_conversation_ids()))
  with check (conversation_id in (select public.my_conversation_ids()));
revoke delete, truncate on public.messages from anon, authenticated;

drop policy if exists message_attachments_select on public.message_attachments;
create policy message_attachments_select on public.message_attachments for select to authenticated
  using (public.can_see_message(message_id));
drop policy if exists message_attachments_insert on public.message_attachments;
create policy message_attachments_insert on public.message_attachments for insert to authenticated
  with check (exists (select 1 from public.messages m
                      where m.id = message_id and m.sender_id = auth.uid() and m.deleted_at is null
                        and storage_path ~ ('^' || m.conversation_id::text || '/[^/]+$')));
revoke update, delete, truncate on public.message_attachments from anon, authenticated;

drop policy if exists message_reads_select on public.message_reads;
create policy message_reads_select on public.message_reads for select to authenticated
  using (public.can_see_read(message_id, user_id));
drop policy if exists message_reads_insert on public.message_reads;
create policy message_reads_insert on public.message_reads for insert to authenticated
  with check (user_id = auth.uid() and public.can_see_message(message_id));
revoke update, delete, truncate on public.message_reads from anon, authenticated;

drop policy if exists message_deliveries_select on public.message_deliveries;
create policy message_deliveries_select on public.message_deliveries for select to authenticated
  using (public.can_see_message(message_id));
drop policy if exists message_deliveries_insert on public.message_deliveries;
create policy message_deliveries_insert on public.message_deliveries for insert to authenticated
  with check (user_id = auth.uid() and public.can_see_message(message_id));
revoke update, delete, truncate on public.message_deliveries from anon, authenticated;

drop policy if exists message_reactions_select on public.message_reactions;
create policy message_reactions_select on public.message_reactions for select to authenticated
  using (public.can_see_message(message_id));
drop policy if exists message_reactions_insert on public.message_reactions;
create policy message_reactions_insert on public.message_reactions for insert to authenticated
  with check (user_id = auth.uid() and public.is_accepted_member(public.message_conversation(message_id)));
drop policy if exists message_reactions_delete on public.message_reactions;
create policy message_reactions_delete on public.message_reactions for delete to authenticated
  using (user_id = auth.uid());
revoke update, truncate on public.message_reactions from anon, authenticated;

revoke all on public.messages, public.message_attachments, public.message_reads,
  public.message_deliveries, public.message_reactions from anon;
