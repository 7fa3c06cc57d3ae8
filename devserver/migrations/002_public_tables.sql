-- The relations the overlay and profile pages read and write.

create table public.channels (
  id uuid primary key,
  key text not null unique,
  name text not null,
  created_at timestamptz not null default now()
);
insert into public.channels (id, key, name)
values ('98d09700-c18f-4c12-9820-7858ef5ebae0', 'global', 'Global');

create table public.profiles (
  id uuid primary key references auth.users(id) on delete cascade,
  display_name text,
  class_color_hex text,
  name_color_hex text,
  message_color_hex text,
  name_color text,
  xp_level integer,
  display_level integer,
  level integer,
  xp_title text,
  display_title text,
  title text,
  xp_total integer,
  xp_points integer,
  display_xp integer,
  xp integer,
  classic_name text,
  classic_class text,
  classic_race text,
  classic_level integer,
  classic_realm text,
  classic_region text,
  joined_at timestamptz default now(),
  status_text text,
  status text,
  about text,
  bio text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

-- Every new account gets its public profile row.
create function public.handle_new_user() returns trigger
language plpgsql security definer set search_path = public
as $$
begin
  insert into public.profiles (id, display_name, joined_at)
  values (
    new.id,
    coalesce(nullif(trim(new.raw_user_meta_data ->> 'display_name'), ''), split_part(new.email, '@', 1)),
    new.created_at
  );
  return new;
end
$$;
create trigger on_auth_user_created after insert on auth.users
for each row execute function public.handle_new_user();

create table public.messages_pending_tbl (
  id uuid primary key default gen_random_uuid(),
  channel_id uuid not null references public.channels(id),
  user_id uuid not null default auth.uid() references auth.users(id) on delete cascade,
  content text not null,
  status text not null default 'pending' check (status in ('pending', 'approved', 'rejected')),
  moderation_reason text,
  created_at timestamptz not null default now(),
  moderated_at timestamptz
);

create table public.messages (
  id bigint generated always as identity primary key,
  channel text not null references public.channels(key),
  user_id uuid not null references auth.users(id) on delete cascade,
  content text not null,
  -- A pending message is published at most once, however often moderation is asked.
  pending_id uuid unique references public.messages_pending_tbl(id) on delete set null,
  created_at timestamptz not null default now()
);
create index messages_channel_created_idx on public.messages (channel, created_at desc);

create table public.user_blocks (
  blocker_id uuid not null references auth.users(id) on delete cascade,
  blocked_id uuid not null references auth.users(id) on delete cascade,
  created_at timestamptz not null default now(),
  primary key (blocker_id, blocked_id)
);

create table public.message_reports (
  id bigint generated always as identity primary key,
  message_id bigint not null references public.messages(id) on delete cascade,
  reporter_id uuid not null references auth.users(id) on delete cascade,
  reason text,
  created_at timestamptz not null default now()
);

create table public.user_heartbeat (
  id bigint generated always as identity primary key,
  user_id uuid not null references auth.users(id) on delete cascade,
  client_type text not null,
  channel text not null,
  source text not null,
  last_ping_at timestamptz not null default now(),
  unique (user_id, client_type, channel, source)
);

create table public.chat_bans (
  user_id uuid primary key references auth.users(id) on delete cascade,
  reason text,
  expires_at timestamptz,
  created_at timestamptz not null default now()
);

create view public.message_feed with (security_invoker = true) as
select
  m.id,
  m.channel,
  m.created_at,
  m.user_id,
  p.display_name,
  m.content,
  p.class_color_hex,
  p.name_color_hex,
  p.message_color_hex,
  p.name_color,
  p.xp_level,
  p.display_level,
  p.level,
  p.xp_title,
  p.display_title,
  p.title,
  p.xp_total,
  p.xp_points,
  p.display_xp,
  p.xp,
  p.classic_name,
  p.classic_class,
  p.classic_race,
  p.classic_level,
  p.classic_realm,
  p.classic_region,
  p.joined_at
from public.messages m
left join public.profiles p on p.id = m.user_id;
