// Entry of the classic-script build: defines the page global `supabase`.
import { createClient } from "./index.js";

globalThis.supabase = { createClient };
