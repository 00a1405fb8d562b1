-- Storage policies, exercised as the storage service applies them: writes and reads of
-- storage.objects under the caller's role and claims.
begin;
\ir helpers.psql
set local search_path = public, extensions;
select no_plan();
select tests.world();

select is(tests.outcome(actor, stmt), expected, actor || ': ' || description)
from (values
  -- chat-attachments: accepted members upload into the conversation's folder and read it
  ('alice', $$insert into storage.objects (bucket_id, name, owner) values ('chat-attachments', {dm}::text || '/' || gen_random_uuid()::text || '.bin', {alice})$$, 'rows:1', 'a member uploads'),
  ('bob', $$insert into storage.objects (bucket_id, name, owner) values ('chat-attachments', {grp}::text || '/' || gen_random_uuid()::text || '.bin', {bob})$$, 'rows:1', 'a group member uploads'),
  ('carol', $$insert into storage.objects (bucket_id, name, owner) values ('chat-attachments', {dm}::text || '/' || gen_random_uuid()::text || '.bin', {carol})$$, '42501', 'a non-member does not'),
  ('anon', $$insert into storage.objects (bucket_id, name) values ('chat-attachments', {dm}::text || '/a.bin')$$, '42501', 'anon does not'),
  ('alice', $$insert into storage.objects (bucket_id, name, owner) values ('chat-attachments', 'not-a-uuid/a.bin', {alice})$$, '42501', 'the folder must be a conversation'),
  ('alice', $$insert into storage.objects (bucket_id, name, owner) values ('chat-attachments', {dm}::text || '/sub/a.bin', {alice})$$, '42501', 'no deeper folders'),
  ('alice', $$insert into storage.objects (bucket_id, name, owner) values ('chat-attachments', {dm}::text || '/a.png', {alice})$$, '42501', 'only .bin objects'),
  ('alice', $$insert into storage.objects (bucket_id, name, owner) values ('chat-attachments', 'a.bin', {alice})$$, '42501', 'not at the top'),
  ('bob', $$select name from storage.objects where bucket_id = 'chat-attachments' and name like {dm}::text || '/%'$$, 'rows:1', 'members download'),
  ('carol', $$select name from storage.objects where bucket_id = 'chat-attachments'$$, 'rows:0', 'non-members see nothing'),
  ('dave', $$select name from storage.objects where bucket_id = 'chat-attachments'$$, 'rows:0', 'a friend outside sees nothing'),
  ('alice', $$update storage.objects set name = name || 'x' where bucket_id = 'chat-attachments'$$, 'rows:0', 'no overwriting'),
  ('alice', $$delete from storage.objects where bucket_id = 'chat-attachments'$$, 'rows:0', 'no removal'),
  -- profile-avatars: the owner writes and removes in its own folder
  ('alice', $$insert into storage.objects (bucket_id, name, owner) values ('profile-avatars', {alice}::text || '/lx1-abcdef.webp', {alice})$$, 'rows:1', 'an own avatar'),
  ('alice', $$insert into storage.objects (bucket_id, name, owner) values ('profile-avatars', {alice}::text || '/lx2-abcdef.jpg', {alice})$$, 'rows:1', 'a JPEG avatar'),
  ('alice', $$insert into storage.objects (bucket_id, name, owner) values ('profile-avatars', {bob}::text || '/x.webp', {alice})$$, '42501', 'not in another''s folder'),
  ('alice', $$insert into storage.objects (bucket_id, name, owner) values ('profile-avatars', {alice}::text || '/x.svg', {alice})$$, '42501', 'images of the accepted kinds only'),
  ('anon', $$insert into storage.objects (bucket_id, name) values ('profile-avatars', 'x/y.webp')$$, '42501', 'anon does not'),
  ('bob', $$delete from storage.objects where bucket_id = 'profile-avatars'$$, 'rows:0', 'nobody removes another''s avatar'),
  ('alice', $$delete from storage.objects where bucket_id = 'profile-avatars' and name like '%lx1%'$$, 'rows:1', 'the owner removes an old one')
) as t(actor, stmt, expected, description);

select results_eq($$select id, public, file_size_limit, allowed_mime_types from storage.buckets order by id$$,
                  $$values ('chat-attachments'::text, false, 10485776::bigint, array['application/octet-stream']),
                           ('link-preview-images', true, 1048576, array['image/png', 'image/jpeg', 'image/gif', 'image/webp']),
                           ('profile-avatars', true, 2097152, array['image/webp', 'image/jpeg'])$$,
                  'buckets: private attachments up to 10 MiB plus the MAC, public avatars and preview images');
select is(tests.outcome('alice', $$select id from storage.buckets$$), 'rows:2', 'signed-in users look the buckets up');
select results_eq($$select storage.foldername('a/b/c.bin'), storage.filename('a/b/c.bin'), storage.extension('a/b/c.tar.gz')$$,
                  $$values (array['a', 'b'], 'c.bin'::text, 'gz'::text)$$, 'path helpers');

select * from finish();
rollback;
