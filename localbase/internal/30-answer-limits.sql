-- Raised by REST reads whose answer would pass localbase's bounds: an embedded resource with
-- more rows than a read answers, or an answer larger than the byte limit. Called inside the
-- generated statement under the caller's role, so every role may call them; they only raise.
-- SQLSTATE LB400 is answered 400 with the message and hint given here. Volatile, so that the
-- planner never folds a call with constant arguments into an error at plan time.
-- Idempotent; applied after 20-request-checks.sql.
create schema if not exists localbase_rest;
revoke all on schema localbase_rest from public;
grant usage on schema localbase_rest to public;

create or replace function localbase_rest.embed_too_large(p_label text, p_cap bigint) returns json
language plpgsql volatile set search_path = ''
as $$
begin
  raise exception using errcode = 'LB400',
    message = format('The embedded resource "%s" has more than %s rows', p_label, p_cap),
    hint = format('Ask for fewer with %s.limit (at most %s) or a filter on %s', p_label, p_cap, p_label);
end
$$;

create or replace function localbase_rest.answer_too_large(p_bytes bigint, p_cap bigint) returns text
language plpgsql volatile set search_path = ''
as $$
begin
  raise exception using errcode = 'LB400',
    message = format('The answer would be %s bytes, more than the limit of %s', p_bytes, p_cap),
    hint = 'Ask for fewer rows or columns (limit, select, filters)';
end
$$;
-- Raised while an answer is built, by the first row that takes it (or one embedded resource of
-- it, p_label) past p_cap bytes, so that an oversized answer stops growing there.
create or replace function localbase_rest.answer_passes(p_label text, p_cap bigint) returns json
language plpgsql volatile set search_path = ''
as $$
begin
  if p_label is null then
    raise exception using errcode = 'LB400',
      message = format('The answer passes the limit of %s bytes', p_cap),
      hint = 'Ask for fewer rows or columns (limit, select, filters)';
  end if;
  raise exception using errcode = 'LB400',
    message = format('The embedded resource "%s" passes its share of %s bytes of the answer', p_label, p_cap),
    hint = format('Ask for fewer with %s.limit, a filter on %s, or fewer embedded resources', p_label, p_label);
end
$$;
grant execute on function localbase_rest.embed_too_large(text, bigint) to public;
grant execute on function localbase_rest.answer_passes(text, bigint) to public;
grant execute on function localbase_rest.answer_too_large(bigint, bigint) to public;
