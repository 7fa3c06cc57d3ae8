-- New chat messages are announced to the realtime service. NOTIFY payloads are limited in size,
-- so only the table and row id travel; the listener reads the row back.
create function public.announce_message_insert() returns trigger
language plpgsql
as $$
begin
  perform pg_notify('orvane_changes', json_build_object('table', 'messages', 'id', new.id)::text);
  return null;
end
$$;

create trigger messages_announce_insert after insert on public.messages
for each row execute function public.announce_message_insert();
