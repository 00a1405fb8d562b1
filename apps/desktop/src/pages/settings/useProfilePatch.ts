import { useCallback, useState } from "react";
import { updateProfile, type ProfilePatch } from "../../lib/account/profiles";
import { supabaseClient } from "../../lib/backend/supabaseClient";
import { useAuth } from "../../providers/AuthProvider";

/** The page's one way to change the profile: busy while it runs; answers whether it worked. */
export function useProfilePatch(): { busy: boolean; patch: (patch: ProfilePatch) => Promise<boolean> } {
  const { refreshProfile } = useAuth();
  const [busy, setBusy] = useState(false);
  const patch = useCallback(
    async (changes: ProfilePatch) => {
      setBusy(true);
      try {
        await updateProfile(supabaseClient, changes);
        await refreshProfile();
        return true;
      } catch (err) {
        console.error("updateProfile failed", err);
        return false;
      } finally {
        setBusy(false);
      }
    },
    [refreshProfile],
  );
  return { busy, patch };
}
