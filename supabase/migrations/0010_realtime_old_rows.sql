-- A delete reaches only the subscribers whose row policies admitted the row as it was. To ask the
-- policies, the realtime service needs the whole old row, so the published tables log it.
do $$
declare
  t text;
begin
  foreach t in array array['profiles', 'devices', 'conversations', 'conversation_members',
                           'conversation_keys', 'messages', 'message_reads', 'message_deliveries',
                           'message_reactions', 'friendships']
  loop
    execute format('alter table public.%I replica identity full', t);
  end loop;
end
$$;
