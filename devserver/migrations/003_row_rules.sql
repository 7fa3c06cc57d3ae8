-- Who may read and write what. Table privileges say which operations and columns a role may
-- touch at all; row-level security says which rows.

grant usage on schema public to anon, authenticated;

grant select on public.channels, public.profiles, public.messages, public.message_feed to anon, authenticated;
grant select, delete on public.user_blocks to authenticated;
grant insert (blocker_id, blocked_id) on public.user_blocks to authenticated;
grant select on public.messages_pending_tbl to authenticated;
grant insert (channel_id, content, user_id) on public.messages_pending_tbl to authenticated;
grant select on public.message_reports to authenticated;
grant insert (message_id, reporter_id, reason) on public.message_reports to authenticated;
grant select on public.user_heartbeat to authenticated;
grant insert (user_id, client_type, channel, source, last_ping_at),
      update (user_id, client_type, channel, source, last_ping_at) on public.user_heartbeat to authenticated;

alter table public.channels enable row level security;
alter table public.profiles enable row level security;
alter table public.messages enable row level security;
alter table public.messages_pending_tbl enable row level security;
alter table public.user_blocks enable row level security;
alter table public.message_reports enable row level security;
alter table public.user_heartbeat enable row level security;
alter table public.chat_bans enable row level security;

create policy channels_read on public.channels for select to anon, authenticated using (true);
create policy profiles_read on public.profiles for select to anon, authenticated using (true);
create policy messages_read on public.messages for select to anon, authenticated using (true);

-- Looked up with the owner's rights: the ban list itself is readable by nobody else.
create function public.is_chat_banned(target uuid) returns boolean
language sql stable security definer set search_path = public
as $$
  select exists (
    select 1 from public.chat_bans b
    where b.user_id = target and (b.expires_at is null or b.expires_at > now())
  )
$$;
revoke all on function public.is_chat_banned(uuid) from public;
grant execute on function public.is_chat_banned(uuid) to authenticated;

create policy pending_insert_own on public.messages_pending_tbl for insert to authenticated
  with check (user_id = auth.uid() and not public.is_chat_banned(auth.uid()));
create policy pending_read_own on public.messages_pending_tbl for select to authenticated
  using (user_id = auth.uid());

create policy blocks_read_own on public.user_blocks for select to authenticated
  using (blocker_id = auth.uid());
create policy blocks_insert_own on public.user_blocks for insert to authenticated
  with check (blocker_id = auth.uid());
create policy blocks_delete_own on public.user_blocks for delete to authenticated
  using (blocker_id = auth.uid());

create policy reports_insert_own on public.message_reports for insert to authenticated
  with check (reporter_id = auth.uid());
create policy reports_read_own on public.message_reports for select to authenticated
  using (reporter_id = auth.uid());

create policy heartbeat_read_own on public.user_heartbeat for select to authenticated
  using (user_id = auth.uid());
create policy heartbeat_insert_own on public.user_heartbeat for insert to authenticated
  with check (user_id = auth.uid());
create policy heartbeat_update_own on public.user_heartbeat for update to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
