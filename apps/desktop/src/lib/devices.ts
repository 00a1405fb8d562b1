import type { SupabaseClient } from "@supabase/supabase-js";

// This installation's device. Registration, keys and the lookup arrive with the device set-up;
// until then no device is found, so a signed-in user lands on the device page.

export type DevicePlatform = "macos" | "windows" | "linux";

export interface Device {
  id: string;
  name: string;
  platform: DevicePlatform;
  publicKey: Uint8Array;
  lastSeenAt: string | null;
}

export async function loadCurrentDevice(_userId: string): Promise<Device | null> {
  return null;
}

/** The heartbeat: sets the device's last_seen_at to now. */
export async function touchDevice(client: SupabaseClient, deviceId: string): Promise<void> {
  const { error } = await client
    .from("devices")
    .update({ last_seen_at: new Date().toISOString() })
    .eq("id", deviceId);
  if (error) throw error;
}
