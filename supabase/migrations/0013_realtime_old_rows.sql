-- A delete reaches only the subscribers whose row policies admitted the row as it was. To ask the
-- policies, the realtime service needs the whole old row, so the published tables log it. (A table
-- published later logs it from the migration that publishes it.)
do $$
declare
  t record;
begin
  for t in select schemaname, tablename from pg_publication_tables where pubname = 'supabase_realtime'
  loop
    execute format('alter table %I.%I replica identity full', t.schemaname, t.tablename);
  end loop;
end
$$;
