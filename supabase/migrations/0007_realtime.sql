-- Row changes of these tables reach subscribers, each only where its row policies let it read.
do $$
declare
  t text;
begin
  foreach t in array array['profiles', 'devices', 'conversations', 'conversation_members',
                           'conversation_keys', 'messages', 'message_reads', 'message_deliveries',
                           'message_reactions', 'friendships']
  loop
    if not exists (select 1 from pg_publication_tables
                   where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = t) then
      execute format('alter publication supabase_realtime add table public.%I', t);
    end if;
  end loop;
end
$$;
