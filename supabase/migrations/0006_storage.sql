-- Storage buckets and their policies.
-- chat-attachments (private): "<conversation id>/<uuid>.bin", encrypted files uploaded by
--   accepted members of the conversation, read by its members, never overwritten or removed.
-- profile-avatars (public read): "<user id>/<name>.webp|.jpg", written and removed by the owner.

insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values ('chat-attachments', 'chat-attachments', false, 10485776, array['application/octet-stream']),
       ('profile-avatars', 'profile-avatars', true, 2097152, array['image/webp', 'image/jpeg'])
on conflict (id) do update
  set public = excluded.public, file_size_limit = excluded.file_size_limit,
      allowed_mime_types = excluded.allowed_mime_types;

-- A uuid from text, or null when it is not one (object names come from callers).
create or replace function public.try_uuid(p text) returns uuid
language sql immutable
as $$
  select case when p ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then p::uuid end
$$;

drop policy if exists chat_attachments_insert on storage.objects;
create policy chat_attachments_insert on storage.objects for insert to authenticated
  with check (bucket_id = 'chat-attachments'
              and array_length(storage.foldername(name), 1) = 1
              and storage.extension(name) = 'bin'
              and public.is_accepted_member(public.try_uuid((storage.foldername(name))[1])));
drop policy if exists chat_attachments_select on storage.objects;
create policy chat_attachments_select on storage.objects for select to authenticated
  using (bucket_id = 'chat-attachments'
         and public.is_member(public.try_uuid((storage.foldername(name))[1])));

drop policy if exists profile_avatars_insert on storage.objects;
create policy profile_avatars_insert on storage.objects for insert to authenticated
  with check (bucket_id = 'profile-avatars'
              and array_length(storage.foldername(name), 1) = 1
              and (storage.foldername(name))[1] = auth.uid()::text
              and lower(storage.extension(name)) in ('webp', 'jpg', 'jpeg'));
drop policy if exists profile_avatars_select on storage.objects;
create policy profile_avatars_select on storage.objects for select to authenticated
  using (bucket_id = 'profile-avatars' and (storage.foldername(name))[1] = auth.uid()::text);
drop policy if exists profile_avatars_delete on storage.objects;
create policy profile_avatars_delete on storage.objects for delete to authenticated
  using (bucket_id = 'profile-avatars' and (storage.foldername(name))[1] = auth.uid()::text);

-- The two buckets' settings are no secret; signed-in users may look them up.
drop policy if exists buckets_select on storage.buckets;
create policy buckets_select on storage.buckets for select to authenticated
  using (id in ('chat-attachments', 'profile-avatars'));
